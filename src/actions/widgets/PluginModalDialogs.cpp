#include "actions/widgets/PluginModalDialogs.h"

#include "actions/ActionRuntime.h"
#include "actions/PluginModals.h"
#include "uikit/widgets/ActionDialogs.h"
#include "common/Failure.h"
#include "common/UnwaitedTask.h"
#include "runtime/NodePipeline.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "uikit/widgets/Navigator.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ostrevan {
namespace {

QSize contentSize(double width, double height)
{
    // Sizes from plugins: kept within what a window could show.
    const auto bounded = [](double value) {
        return int(std::lround(std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 100000.0)));
    };
    return QSize(bounded(width), bounded(height));
}

QScrollArea *verticalScrollArea(const QString &objectName)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

Navigator *navigatorOrFail(RuntimeRenderer *opener, const std::string &title)
{
    Navigator *navigator = opener ? Navigator::of(opener) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"" + title + "\" cannot be shown outside a window");
    return navigator;
}

// One press of a JSON modal's action button: the entry as a node action that closes the dialog
// after its effect.
QCoro::Task<> runModalAction(QPointer<RuntimeRenderer> opener, QPointer<QWidget> dialog,
                             Json entry)
{
    if (!opener || !dialog)
        co_return;
    NodeActionRun options{actionNavigatorFor(dialog), true};
    std::string failure;
    try {
        auto run = opener->state().actions().runAction(std::move(entry), std::move(options));
        co_await run;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (failure.empty() || !opener || opener->state().isDisposed())
        co_return;
    opener->state().actions().showTransientMessage("Modal action failed: " + failure,
                                                   std::chrono::milliseconds(4000));
}

} // namespace

PluginModalDialog::PluginModalDialog(const PluginModalSpec &spec, AppState &appState,
                                     PluginManager &pluginManager,
                                     const RendererComposer &composer, QWidget *parent)
    : DialogFrame(QString::fromStdString(spec.title), contentSize(spec.width, spec.height), parent)
{
    setObjectName(QStringLiteral("pluginModal"));
    QScrollArea *scroll = verticalScrollArea(QStringLiteral("pluginModalScroll"));
    // A copy of the content, without a capture boundary: positions inside a dialog are not
    // measured against the window's.
    nested = new RuntimeRenderer(spec.content, appState, pluginManager, nullptr, composer);
    nested->setObjectName(QStringLiteral("pluginModalRenderer"));
    scroll->setWidget(nested);
    contentLayout()->addWidget(scroll, 1);

    QPushButton *close = addButton(QStringLiteral("Close"), QStringLiteral("pluginModalClose"));
    connect(close, &QPushButton::clicked, this, [this] {
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop();
    });
}

JsonModalDialog::JsonModalDialog(const JsonModalSpec &spec, RuntimeRenderer &openedBy,
                                 QWidget *parent)
    : DialogFrame(QString::fromStdString(spec.title), contentSize(spec.width, spec.height), parent),
      opener(&openedBy)
{
    setObjectName(QStringLiteral("jsonModal"));
    QScrollArea *scroll = verticalScrollArea(QStringLiteral("jsonModalScroll"));
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("jsonModalChildren"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    RuntimeRendererState &state = openedBy.state();
    for (const Json &child : spec.children) {
        // Entries that are no node maps show nothing, as in the actions list.
        if (!child.is_object())
            continue;
        auto *slot = new QWidget;
        auto *host = new RuntimeWidgetHost(state, slot, openedBy.host().factories());
        host->reconcile(state.pipeline().renderKept(child));
        layout->addWidget(slot);
    }
    layout->addStretch(1);
    scroll->setWidget(column);
    contentLayout()->addWidget(scroll, 1);

    for (std::size_t index = 0; index < spec.actions.size(); ++index) {
        const Json &entry = spec.actions[index];
        if (!entry.is_object())
            continue;
        QPushButton *button =
            addButton(QString::fromStdString(JsonModalSpec::actionLabel(entry)),
                      QStringLiteral("jsonModalAction-%1").arg(index));
        connect(button, &QPushButton::clicked, this, [this, entry] {
            // A second press while a run is under way starts a second run.
            logUnwaited(runModalAction(opener, QPointer<QWidget>(this), entry), "Modal action");
        });
    }
}

QCoro::Task<> showPluginModal(QPointer<RuntimeRenderer> opener, Json action)
{
    const std::optional<PluginModalSpec> spec = PluginModalSpec::fromAction(action);
    if (!spec)
        co_return;
    Navigator *navigator = navigatorOrFail(opener, spec->title);
    auto *dialog =
        new PluginModalDialog(*spec, opener->appState, opener->pluginManager, opener->composer());
    QPointer<RuntimeRenderer> nested = dialog->renderer();
    auto shown = navigator->showDialog(dialog);
    // Nothing the nested renderer has under way applies once its dialog is gone.
    if (DialogRoute *route = navigator->topRoute(); route && route->content() == dialog) {
        QObject::connect(route, &DialogRoute::closed, nested, [nested] {
            if (nested)
                nested->dispose();
        });
    }
    co_await shown;
    if (nested)
        nested->dispose();
}

QCoro::Task<> showJsonModal(QPointer<RuntimeRenderer> opener, Json modal)
{
    const JsonModalSpec spec = JsonModalSpec::fromModal(modal);
    Navigator *navigator = navigatorOrFail(opener, spec.title);
    auto *dialog = new JsonModalDialog(spec, *opener);
    auto shown = navigator->showDialog(dialog);
    // The children are the opener's: they go when it goes.
    if (DialogRoute *route = navigator->topRoute(); route && route->content() == dialog)
        QObject::connect(opener, &QObject::destroyed, route, [route] { route->close(); });
    co_await shown;
}

} // namespace ostrevan
