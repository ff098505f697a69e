#include "runtime/widgets/RuntimeRenderer.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "theme/ThemeScope.h"
#include "uikit/widgets/ActionDialogs.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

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
            [this](const std::string &targetId, const QPoint &globalPos, QWidget *textField) {
                showInspectPopup(targetId, globalPos, textField);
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
    // The nodes of the last render point into the layout that goes now.
    state_->pipeline().forgetInspectableNodes();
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

namespace {

// The menu that the text field itself would show (copy, paste, select all...), or null.
QMenu *textFieldMenu(QWidget *textField, const QPoint &globalPos)
{
    if (auto *line = qobject_cast<QLineEdit *>(textField))
        return line->createStandardContextMenu();
    if (auto *edit = qobject_cast<QTextEdit *>(textField))
        return edit->createStandardContextMenu(edit->viewport()->mapFromGlobal(globalPos));
    if (auto *edit = qobject_cast<QPlainTextEdit *>(textField))
        return edit->createStandardContextMenu(edit->viewport()->mapFromGlobal(globalPos));
    auto *label = qobject_cast<QLabel *>(textField);
    if (!label)
        return nullptr;
    auto *menu = new QMenu;
    QAction *copy = menu->addAction(QObject::tr("&Copy"));
    copy->setEnabled(label->hasSelectedText());
    QPointer<QLabel> guard(label);
    QObject::connect(copy, &QAction::triggered, menu, [guard] {
        if (guard)
            QGuiApplication::clipboard()->setText(guard->selectedText());
    });
    QAction *selectAll = menu->addAction(QObject::tr("Select All"));
    QObject::connect(selectAll, &QAction::triggered, menu, [guard] {
        if (guard)
            guard->setSelection(0, int(guard->text().size()));
    });
    return menu;
}

} // namespace

void RuntimeRenderer::showInspectPopup(const std::string &targetId, const QPoint &globalPos,
                                       QWidget *textField)
{
    Json node = state_->pipeline().inspectableNodeFor(targetId);
    if (node.is_null())
        node = Json{{"targetId", targetId}, {"id", targetId}};
    QMenu *menu = textField ? textFieldMenu(textField, globalPos) : nullptr;
    if (menu) {
        menu->setParent(this, menu->windowFlags());
        menu->addSeparator();
    } else {
        menu = new QMenu(this);
    }
    menu->setObjectName(QStringLiteral("runtimeInspectPopup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *inspect = menu->addAction(QStringLiteral("Inspect"));
    QPointer<RuntimeRenderer> guard(this);
    connect(inspect, &QAction::triggered, this, [guard, node = std::move(node)] {
        if (guard && !guard->disposed)
            Q_EMIT guard->inspectRequested(node);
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
