#include "runtime/widgets/RuntimeRenderer.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "theme/ThemeScope.h"
#include "uikit/widgets/ActionDialogs.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QMenu>

namespace ostrevan {

RuntimeRenderer::RuntimeRenderer(Json layout, AppState &appState, PluginManager &pluginManager,
                                 QWidget *captureBoundary, RendererComposer composer,
                                 QWidget *parent)
    : RuntimeRenderer(std::move(layout), appState, pluginManager, captureBoundary,
                      builtinNodeTypes(), builtinViewWidgets(), std::move(composer), parent)
{}

RuntimeRenderer::RuntimeRenderer(Json layout, AppState &appState, PluginManager &pluginManager,
                                 QWidget *captureBoundary, NodeTypeRegistry types,
                                 ViewWidgetRegistry widgets, RendererComposer composer,
                                 QWidget *parent)
    : QWidget(parent), appState(appState), pluginManager(pluginManager), layout(std::move(layout)),
      boundary(captureBoundary), composer_(std::move(composer))
{
    setObjectName(QStringLiteral("runtimeRenderer"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QPointer<RuntimeRenderer> guard(this);
    state_ = std::make_unique<RuntimeRendererState>(
        appState, pluginManager,
        [guard] {
            if (guard)
                guard->requestRender();
        },
        std::move(types));
    host_ = new RuntimeWidgetHost(*state_, this, std::move(widgets));
    if (composer_)
        features_ = composer_(*this);

    connect(host_, &RuntimeWidgetHost::targetContextMenuRequested, this,
            [this](const std::string &targetId, const QPoint &globalPos) {
                showInspectPopup(targetId, globalPos);
            });
    connect(host_, &RuntimeWidgetHost::targetGeometryChanged, this, [this] { postMeasure(); });
    connect(&appState, &AppState::changed, this, [this] { requestRender(); });
    if (ThemeScope *scope = ThemeScope::current())
        connect(scope, &ThemeScope::tokensChanged, this, [this] { requestRender(); });
    requestRender();
}

RuntimeRenderer::~RuntimeRenderer()
{
    dispose();
}

void RuntimeRenderer::dispose()
{
    if (std::exchange(disposed, true))
        return;
    state_->dispose();
}

void RuntimeRenderer::closeWithoutSaving(QWidget *context)
{
    ostrevan::closeWithoutSaving(context ? context : this);
}

std::function<void()> RuntimeRenderer::closeWithoutSavingCallback()
{
    QPointer<RuntimeRenderer> guard(this);
    return [guard] {
        if (guard)
            guard->closeWithoutSaving();
        else if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
    };
}

void RuntimeRenderer::setLayoutNode(Json node)
{
    layout = std::move(node);
    Q_EMIT layoutChanged();
    requestRender();
}

void RuntimeRenderer::requestRender()
{
    if (disposed || std::exchange(renderPosted, true))
        return;
    QMetaObject::invokeMethod(
        this, [this] { render(); }, Qt::QueuedConnection);
}

void RuntimeRenderer::renderNow()
{
    render();
}

void RuntimeRenderer::render()
{
    renderPosted = false;
    if (disposed)
        return;
    try {
        host_->reconcile(state_->build(layout));
    } catch (const std::exception &error) {
        debugPrint("RUNTIME RENDER FAILED error=" + failureText(error));
    }
    ++renders;
    postMeasure();
    Q_EMIT rendered();
}

void RuntimeRenderer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    postMeasure();
}

void RuntimeRenderer::postMeasure()
{
    if (disposed || std::exchange(measurePosted, true))
        return;
    // After the layouts placed the new widgets.
    QMetaObject::invokeMethod(
        this, [this] { measureTargets(); }, Qt::QueuedConnection);
}

void RuntimeRenderer::measureTargetsNow()
{
    measureTargets();
}

void RuntimeRenderer::showInspectPopup(const std::string &targetId, const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("runtimeInspectPopup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *inspect = menu->addAction(QStringLiteral("Inspect"));
    QPointer<RuntimeRenderer> guard(this);
    connect(inspect, &QAction::triggered, this, [guard, targetId] {
        if (guard && !guard->disposed)
            Q_EMIT guard->inspectRequested(targetId);
    });
    menu->popup(globalPos);
}

void RuntimeRenderer::measureTargets()
{
    measurePosted = false;
    if (disposed)
        return;
    std::vector<std::pair<std::string, QRectF>> rects;
    rects.reserve(host_->targets().size());
    for (const auto &[id, widget] : host_->targets()) {
        if (!widget || !widget->isVisible() || widget->size().isEmpty())
            continue;
        const QPoint topLeft = widget->mapTo(widget->window(), QPoint(0, 0));
        rects.emplace_back(id, QRectF(topLeft, widget->size()));
    }
    try {
        state_->targetRegistration().recordTargetRects(rects);
    } catch (const std::exception &error) {
        debugPrint("TARGET MEASURE FAILED error=" + failureText(error));
    }
}

} // namespace ostrevan
