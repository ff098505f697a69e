#pragma once

#include "common/Json.h"
#include "runtime/widgets/RendererComposer.h"
#include "shell/WorkspaceStateFiles.h"
#include "shell/WorkspaceTabs.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class QFrame;
class QPushButton;
class QToolButton;

namespace ostrevan {

class AppState;
class AppStateTabBar;
class MeasuredRobotTarget;
class PluginManager;
class QaGridOverlay;
class RuntimeAppBarTitle;
class RuntimeRenderer;

// The window frame: an app bar (the definition's title, the workspace tab bar and four actions)
// above the renderer, a floating "Show UI" button, and, while the QA grid is on, the grid
// overlay over the whole window with a small button to switch it off.
//
// The shell keeps no state of its own: every rebuild reads the published definition, the
// workspace and its plugin data afresh. It lives as long as the window and rebuilds in place on
// each published definition and each workspace notification; the renderer lives with it.
class RuntimeShell : public QWidget
{
    Q_OBJECT

public:
    // `captureBoundary` and `composer` are handed on to the renderer unchanged.
    RuntimeShell(AppState &appState, PluginManager &pluginManager, QWidget *captureBoundary,
                 RendererComposer composer, QWidget *parent = nullptr);

    AppState &appState;
    PluginManager &pluginManager;

    RuntimeRenderer *renderer() const { return renderer_; }
    QString title() const;

    // Wraps `control` as a measured UI target: its rectangles go to shellTargetRects under
    // `id`, and a right click shows the target's registry record in a popup.
    MeasuredRobotTarget *measuredShellTarget(const std::string &id, QWidget *control);

    // Switches the QA grid on or off (stored in the plugin data, not saved by itself) and asks
    // for a rebuild of the app definition.
    void toggleQaGridOverlay();

    // The workspace tabs (kept in the plugin data; see WorkspaceTabs) and their bar.
    AppStateTabBar *appStateTabBar() const { return tabBar; }
    WorkspaceTabs &workspaceTabs() { return tabs; }
    // "New workspace".
    void saveCurrentAppStateTab();
    void switchRuntimeAppStateTab(const std::string &id);
    void closeRuntimeAppStateTab(const std::string &id);
    // The workspace state files; each shows its message when the bar is still on screen.
    QCoro::Task<> saveWorkspaceStateFile();
    QCoro::Task<> loadWorkspaceStateFile();

    // --- Target visibility dialog ("Show / Hide UI") -------------------------------------------
    // Shows the dialog over the window for `definition`; completes when it closes.
    QCoro::Task<> showVisibilityDialog(Json definition);
    // [{id, classes}] of `definition` and the current UI target registry, in display order.
    Json targetEntries(const Json &definition) const;
    static std::vector<std::string> classesFor(const Json &node);
    // The hidden list as canonical ids, in the order they were hidden.
    std::vector<std::string> hiddenTargetSet() const;
    // Hides a shown target or shows a hidden one: stores the list (which notifies), saves and
    // rebuilds the app definition.
    QCoro::Task<> toggleTargetHidden(std::string id);
    // Empties the hidden list, saves and rebuilds.
    QCoro::Task<> showAllHiddenTargets();

Q_SIGNALS:
    // "Show or hide UI by id": the target visibility dialog opens with the definition that the
    // shell shows.
    void targetVisibilityDialogRequested(const ostrevan::Json &definition);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyDefinition(const Json &published);
    void rebuild();
    void placeFloatingControls();
    // Shows the tabs as they are stored now.
    void _appStateTabBar();
    QToolButton *action(const char *objectName, const char *icon, const QString &tooltip);

    QCoro::Task<> installSamplePlugins();
    QCoro::Task<> saveWorkspace();
    QCoro::Task<> showAllHiddenUi();

    QWidget *appBar;
    RuntimeAppBarTitle *titleView;
    AppStateTabBar *tabBar;
    WorkspaceTabs tabs;
    WorkspaceStateFiles stateFiles;
    QToolButton *qaGridButton;
    QToolButton *visibilityButton;
    QToolButton *installSampleButton;
    QToolButton *saveButton;
    RuntimeRenderer *renderer_;
    QPushButton *showUiButton;
    QaGridOverlay *qaGridOverlay;
    QFrame *qaGridOffBox;
    QToolButton *qaGridOffButton;
    // The definition of the last build: what the visibility dialog is handed.
    Json definition;
};

} // namespace ostrevan
