#include "shell/widgets/RuntimeShell.h"

#include "theme/AppDefinitionTitle.h"
#include "theme/ThemeScope.h"
#include "uikit/widgets/AppIcons.h"
#include "automation/widgets/QaGridOverlay.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/UnwaitedTask.h"
#include "plugins/PluginManager.h"
#include "runtime/widgets/MeasuredRobotTarget.h"
#include "runtime/RuntimeRendererState.h"
#include "actions/UiTargetTriggering.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "shell/QaGridState.h"
#include "runtime/ShellTargets.h"
#include "shell/TargetVisibility.h"
#include "shell/widgets/AppStateTabBar.h"
#include "uikit/widgets/Navigator.h"
#include "shell/widgets/RuntimeAppBarTitle.h"
#include "uikit/widgets/Snackbar.h"
#include "shell/widgets/TargetVisibilityDialog.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace ostrevan {
namespace {

// Lets every event through to the control and answers a right click with the target's record.
// Calls back when the watched widget's size changes.
class ResizeWatcher : public QObject
{
public:
    ResizeWatcher(QWidget *watched, std::function<void()> resized)
        : QObject(watched), resized(std::move(resized))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            resized();
        return false;
    }

private:
    std::function<void()> resized;
};

class ShellTargetPopupFilter : public QObject
{
public:
    ShellTargetPopupFilter(AppState &appState, std::string id, QWidget *target)
        : QObject(target), appState(appState), id(std::move(id)), target(target)
    {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::ContextMenu)
            return false;
        const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        auto *menu = new QMenu(target);
        menu->setObjectName(QStringLiteral("shellTargetPopup"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto *label = new QLabel(
            QString::fromStdString(dumpJson(shellTargetRecord(appState.pluginData, id), 2)));
        label->setObjectName(QStringLiteral("shellTargetRecord"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setMinimumHeight(48);
        label->setMargin(8);
        QFont font = label->font();
        font.setPixelSize(12);
        label->setFont(font);
        auto *entry = new QWidgetAction(menu);
        entry->setDefaultWidget(label);
        menu->addAction(entry);
        menu->popup(menuEvent->globalPos());
        return true;
    }

private:
    AppState &appState;
    std::string id;
    QWidget *target;
};

} // namespace

RuntimeShell::RuntimeShell(AppState &appState, PluginManager &pluginManager,
                           QWidget *captureBoundary, RendererComposer composer, QWidget *parent)
    : QWidget(parent), appState(appState), pluginManager(pluginManager), tabs(appState),
      stateFiles(appState)
{
    setObjectName(QStringLiteral("runtimeShell"));

    appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("runtimeAppBar"));
    appBar->setAttribute(Qt::WA_StyledBackground);
    appBar->setMinimumHeight(56);
    titleView = new RuntimeAppBarTitle(appBar);
    tabBar = new AppStateTabBar([this](const std::string &id, QWidget *control) -> QWidget * {
        return measuredShellTarget(id, control);
    });
    titleView->setTabs(tabBar);
    qaGridButton = action("qaGridButton", "grid", QStringLiteral("Turn QA grid on"));
    visibilityButton =
        action("targetVisibilityButton", "eye", QStringLiteral("Show or hide UI by id"));
    installSampleButton = action("installSamplePluginsButton", "extension",
                                  QStringLiteral("Install sample plugins"));
    saveButton = action("saveWorkspaceButton", "save", QStringLiteral("Save"));
    auto *barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(16, 4, 8, 4);
    barLayout->setSpacing(4);
    barLayout->addWidget(titleView);
    barLayout->addStretch(1);
    for (QToolButton *button : {qaGridButton, visibilityButton, installSampleButton, saveButton})
        barLayout->addWidget(button);

    renderer_ = new RuntimeRenderer(Json::object(), appState, pluginManager, captureBoundary,
                                    std::move(composer), this);
    // Targets that plugin triggers name by id are pressed as clicks in the window.
    pluginManager.setUiTargetPress(renderer_, [renderer = renderer_](std::string targetId) {
        return renderer->state().actions().pressKnownTarget(std::move(targetId));
    });

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->addWidget(appBar);
    frame->addWidget(renderer_, 1);

    showUiButton = new QPushButton(appIcon("eye"), QStringLiteral("Show UI"), this);
    showUiButton->setObjectName(QStringLiteral("showAllHiddenUiButton"));
    showUiButton->setMinimumHeight(48);

    qaGridOverlay = new QaGridOverlay(appState, this);
    qaGridOffBox = new QFrame(this);
    qaGridOffBox->setObjectName(QStringLiteral("qaGridOffBox"));
    qaGridOffBox->setStyleSheet(
        QStringLiteral("#qaGridOffBox { background-color: rgba(0, 0, 0, 140); border-radius: 8px; }"
                       "#qaGridOffBox QToolButton { background: transparent; border: none; }"));
    qaGridOffButton = new QToolButton(qaGridOffBox);
    qaGridOffButton->setObjectName(QStringLiteral("qaGridOffButton"));
    qaGridOffButton->setIcon(appIcon("grid_off"));
    qaGridOffButton->setIconSize(QSize(24, 24));
    qaGridOffButton->setToolTip(QStringLiteral("Turn QA grid off"));
    qaGridOffButton->setAutoRaise(true);
    // The grid's off switch sits under the app bar, wherever the layout puts the bar.
    new ResizeWatcher(appBar, [this] { placeFloatingControls(); });
    auto *boxLayout = new QHBoxLayout(qaGridOffBox);
    boxLayout->setContentsMargins(4, 4, 4, 4);
    boxLayout->addWidget(qaGridOffButton);

    connect(qaGridButton, &QToolButton::clicked, this, [this] { toggleQaGridOverlay(); });
    connect(qaGridOffButton, &QToolButton::clicked, this, [this] { toggleQaGridOverlay(); });
    connect(visibilityButton, &QToolButton::clicked, this, [this] {
        Q_EMIT targetVisibilityDialogRequested(definition);
        logUnwaited(showVisibilityDialog(definition), "SHELL ACTION action=targetVisibility");
    });
    connect(installSampleButton, &QToolButton::clicked, this, [this] {
        logUnwaited(installSamplePlugins(), "SHELL ACTION action=installSamplePlugins");
    });
    connect(saveButton, &QToolButton::clicked, this,
            [this] { logUnwaited(saveWorkspace(), "SHELL ACTION action=save"); });
    connect(showUiButton, &QPushButton::clicked, this,
            [this] { logUnwaited(showAllHiddenUi(), "SHELL ACTION action=showUi"); });

    connect(tabBar, &AppStateTabBar::newWorkspaceRequested, this,
            [this] { saveCurrentAppStateTab(); });
    connect(tabBar, &AppStateTabBar::switchRequested, this,
            [this](const std::string &id) { switchRuntimeAppStateTab(id); });
    connect(tabBar, &AppStateTabBar::closeRequested, this,
            [this](const std::string &id) { closeRuntimeAppStateTab(id); });
    connect(tabBar, &AppStateTabBar::saveWorkspaceFileRequested, this, [this] {
        logUnwaited(saveWorkspaceStateFile(), "SHELL ACTION action=saveWorkspaceStateFile");
    });
    connect(tabBar, &AppStateTabBar::loadWorkspaceFileRequested, this, [this] {
        logUnwaited(loadWorkspaceStateFile(), "SHELL ACTION action=loadWorkspaceStateFile");
    });
    connect(&WorkspaceTabsRevision::instance(), &WorkspaceTabsRevision::changed, this,
            [this] { _appStateTabBar(); });
    // Every render starts the registry afresh; the bar's records go back in after it, so that
    // plugins, the robot and the inspector find the bar's controls between two bar builds too.
    connect(renderer_, &RuntimeRenderer::rendered, this, [this] {
        tabs.registerAppStateTabTargets(
            WorkspaceTabs::namedRuntimeAppStateTabs(tabs.runtimeAppStateTabs()));
    });
    if (ThemeScope *scope = ThemeScope::current())
        connect(scope, &ThemeScope::tokensChanged, this, [this] { _appStateTabBar(); });

    connect(&pluginManager, &PluginManager::appDefinitionChanged, this,
            [this](const Json &published) { applyDefinition(published); });
    connect(&appState, &AppState::changed, this, [this] { rebuild(); });
    applyDefinition(pluginManager.appDefinition());
}

QToolButton *RuntimeShell::action(const char *objectName, const char *icon, const QString &tooltip)
{
    auto *button = new QToolButton(appBar);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(appIcon(icon));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setMinimumSize(40, 40);
    return button;
}

QString RuntimeShell::title() const
{
    return titleView->title();
}

void RuntimeShell::applyDefinition(const Json &published)
{
    // The shell reads the title and the layout. The copies of the plugins' context that a
    // published definition carries (megabytes each after a large response) are not kept.
    if (published.is_object()) {
        definition = Json::object();
        for (const auto &[key, value] : published.items()) {
            if (key != "pluginData" && key != "appData" && key != "appdata" && key != "state" &&
                key != "pluginBus")
                definition[key] = value;
        }
    } else {
        definition = published;
    }
    // A definition whose layout a plugin removed or replaced draws an empty root.
    const Json *layout = findMember(definition, "layout");
    renderer_->setLayoutNode(layout && layout->is_object() ? *layout : Json::object());
    rebuild();
}

void RuntimeShell::rebuild()
{
    titleView->setTitle(QString::fromStdString(appDefinitionTitle(definition)));
    _appStateTabBar();

    const bool gridOn = qaGridEnabled(appState.pluginData);
    qaGridButton->setToolTip(gridOn ? QStringLiteral("Turn QA grid off")
                                    : QStringLiteral("Turn QA grid on"));
    qaGridButton->setIcon(appIcon(gridOn ? "grid_off" : "grid"));
    qaGridOverlay->setVisible(gridOn);
    qaGridOffBox->setVisible(gridOn);
    // The floating button lies over the window's content: it is there only while it has
    // something to show again.
    const Json *hidden = findMember(appState.pluginData, pluginDataKey::runtimeHiddenTargets);
    const bool anyHidden = hidden && hidden->is_array() && !hidden->empty();
    // Hiding a child again invalidates the frame's layout: only a change is applied.
    if (showUiButton->isHidden() == anyHidden)
        showUiButton->setVisible(anyHidden);

    // Bottom to top: the frame, the floating button, the grid, the grid's off switch.
    showUiButton->raise();
    qaGridOverlay->raise();
    qaGridOffBox->raise();
    placeFloatingControls();
}

void RuntimeShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFloatingControls();
}

void RuntimeShell::placeFloatingControls()
{
    const QSize buttonSize = showUiButton->sizeHint().expandedTo(QSize(0, 48));
    showUiButton->setGeometry(width() - buttonSize.width() - 16,
                              height() - buttonSize.height() - 16, buttonSize.width(),
                              buttonSize.height());
    qaGridOverlay->setGeometry(rect());
    const QSize boxSize = qaGridOffBox->sizeHint();
    // Under the app bar, so that the switch leaves the bar's own actions uncovered.
    qaGridOffBox->setGeometry(width() - boxSize.width() - 8, appBar->geometry().bottom() + 9,
                              boxSize.width(), boxSize.height());
}

void RuntimeShell::toggleQaGridOverlay()
{
    appState.setPluginData(std::string(pluginDataKey::qaGridPlugin),
                           toggledQaGridState(appState.pluginData));
    pluginManager.scheduleRebuildAppDefinition();
}

void RuntimeShell::_appStateTabBar()
{
    const Json named = WorkspaceTabs::namedRuntimeAppStateTabs(tabs.runtimeAppStateTabs());
    tabs.registerAppStateTabTargets(named);
    tabBar->showTabs(named, tabs.activeRuntimeAppStateTabId(), ThemeScope::of());
}

// The tab operations run from presses: their failures (a full snapshot that cannot be read)
// reach the debug log, not the window.

void RuntimeShell::saveCurrentAppStateTab()
{
    try {
        tabs.saveCurrentAppStateTab();
    } catch (const std::exception &error) {
        debugPrint("SHELL ACTION action=newWorkspace failed: " + failureText(error));
    }
}

void RuntimeShell::switchRuntimeAppStateTab(const std::string &id)
{
    try {
        tabs.switchRuntimeAppStateTab(id);
    } catch (const std::exception &error) {
        debugPrint("SHELL ACTION action=switchWorkspaceTab failed: " + failureText(error));
    }
}

void RuntimeShell::closeRuntimeAppStateTab(const std::string &id)
{
    try {
        tabs.closeRuntimeAppStateTab(id);
    } catch (const std::exception &error) {
        debugPrint("SHELL ACTION action=closeWorkspaceTab failed: " + failureText(error));
    }
}

QCoro::Task<> RuntimeShell::saveWorkspaceStateFile()
{
    QPointer<AppStateTabBar> bar(tabBar);
    const std::optional<std::string> message = co_await stateFiles.saveWorkspaceStateFile();
    if (message && bar && bar->isVisible())
        Snackbar::show(bar, QString::fromStdString(*message));
}

QCoro::Task<> RuntimeShell::loadWorkspaceStateFile()
{
    QPointer<AppStateTabBar> bar(tabBar);
    const std::optional<std::string> message = co_await stateFiles.loadWorkspaceStateFile();
    if (message && bar && bar->isVisible())
        Snackbar::show(bar, QString::fromStdString(*message));
}

MeasuredRobotTarget *RuntimeShell::measuredShellTarget(const std::string &id, QWidget *control)
{
    control->installEventFilter(new ShellTargetPopupFilter(appState, id, control));
    return new MeasuredRobotTarget(id, control, [](const std::string &target, const QRectF &rect) {
        shellTargetRects()[target] = rect;
    });
}

QCoro::Task<> RuntimeShell::installSamplePlugins()
{
    QPointer<RuntimeShell> guard(this);
    PluginManager &manager = pluginManager;
    // The message map that the command returns is not applied here.
    co_await manager.runCommand("core.plugin.installSample");
    if (guard && guard->isVisible())
        Snackbar::show(guard, QStringLiteral("Sample plugins installed"));
}

QCoro::Task<> RuntimeShell::saveWorkspace()
{
    PluginManager &manager = pluginManager;
    co_await manager.runCommand("core.save");
}

namespace {

// Stores the hidden-target list (which notifies, so the renderer redraws at once), saves and
// rebuilds the app definition. The shell may be gone when the save completes: only the
// long-lived owners are used.
QCoro::Task<> storeHiddenTargets(AppState &state, PluginManager &manager, Json hidden,
                                 bool notifyAfterSave = false)
{
    state.setPluginData(std::string(pluginDataKey::runtimeHiddenTargets), std::move(hidden));
    co_await state.save();
    if (notifyAfterSave)
        state.notifyListeners();
    co_await manager.rebuildAppDefinition();
}

} // namespace

QCoro::Task<> RuntimeShell::showVisibilityDialog(Json shown)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    auto *dialog = new TargetVisibilityDialog(*this, std::move(shown));
    co_await navigator->showDialog(dialog);
}

Json RuntimeShell::targetEntries(const Json &shown) const
{
    return targetVisibilityEntries(shown, appState.pluginData);
}

std::vector<std::string> RuntimeShell::classesFor(const Json &node)
{
    return targetClassesOf(node);
}

std::vector<std::string> RuntimeShell::hiddenTargetSet() const
{
    return hiddenTargetList(appState.pluginData);
}

QCoro::Task<> RuntimeShell::toggleTargetHidden(std::string id)
{
    AppState &state = appState;
    PluginManager &manager = pluginManager;
    const std::string canonical = canonicalTargetId(id);
    std::vector<std::string> hidden = hiddenTargetSet();
    if (auto found = std::find(hidden.begin(), hidden.end(), canonical); found != hidden.end())
        hidden.erase(found);
    else
        hidden.push_back(canonical);
    co_await storeHiddenTargets(state, manager, Json(hidden));
}

QCoro::Task<> RuntimeShell::showAllHiddenTargets()
{
    co_await storeHiddenTargets(appState, pluginManager, Json::array());
}

QCoro::Task<> RuntimeShell::showAllHiddenUi()
{
    // Only the hidden-target list is emptied: what the renderer hides through runtime UI
    // mutations stays hidden.
    co_await storeHiddenTargets(appState, pluginManager, Json::array(), true);
}

} // namespace ostrevan
