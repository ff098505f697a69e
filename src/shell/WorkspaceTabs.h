#pragma once

#include "common/Json.h"

#include <QObject>

#include <chrono>
#include <optional>
#include <string>

namespace ostrevan {

class AppState;

// The process-wide counter of changes to the workspace tabs: 0 at start, one more on every
// change. The tab bar rebuilds when it moves.
class WorkspaceTabsRevision : public QObject
{
    Q_OBJECT

public:
    static WorkspaceTabsRevision &instance();

    int value() const { return revision; }
    void increase();

Q_SIGNALS:
    void changed(int revision);

private:
    WorkspaceTabsRevision() = default;
    int revision = 0;
};

// Shorthands for the counter.
int runtimeAppStateTabsRevision();
void increaseRuntimeAppStateTabsRevision();

// Workspace tabs: saved states of the workspace (the active request and the last response, or a
// whole workspace when a plugin or a file wrote the tab), kept in the plugin-data entry
// "runtimeAppStateTabs" = {activeId, tabs, updatedAt} and saved with the workspace.
//
// A tab keeps what was done in it: leaving it (a switch, "New workspace") first writes the
// current workspace into the tab whose content the workspace holds, in the tab's own form, so
// that switching back returns it. Switching to a tab in the minimal form makes it active at
// once and writes its request and response back a moment later (the pending restore, one for
// the whole process); until then the workspace still holds the content of the tab it came from.
class WorkspaceTabs
{
public:
    explicit WorkspaceTabs(AppState &appState);

    // How long after a switch the minimal snapshot is written back.
    static constexpr std::chrono::milliseconds minimalRestoreDelay{650};

    // Copies of the stored tabs that are maps; none when the state or its list is missing or of
    // the wrong kind.
    Json runtimeAppStateTabs() const;
    // `activeId` as text, or none.
    std::optional<std::string> activeRuntimeAppStateTabId() const;
    // Copies of the tabs with `name` set to their display name.
    static Json namedRuntimeAppStateTabs(const Json &tabs);
    // The trimmed name, or "New Tab <position>" (1-based; the list's length + 1 when the tab is
    // not in it) when that is empty or "App State".
    static std::string runtimeAppStateTabName(const Json &tabs, const Json &tab);
    // "New Tab N" with the smallest N >= 1 that no tab's trimmed name holds.
    static std::string nextRuntimeAppStateTabName(const Json &tabs);

    // Stores the tabs (named) with `wantedId` active when a tab has it, else the first tab's id.
    // Listeners are not notified; the revision moves and a save is scheduled.
    void setRuntimeAppStateTabs(const Json &tabs, const std::optional<std::string> &wantedId);
    // A new tab of the current workspace in the minimal form.
    Json currentAppStateTab(const std::string &id, const std::string &name) const;
    // "New workspace": adds a tab of the current workspace and makes it active. The workspace
    // itself does not change.
    void saveCurrentAppStateTab();
    // Makes the tab active and restores its snapshot; an unknown id or a tab without a snapshot
    // map changes nothing. A full snapshot that cannot be read fails (nothing changed then).
    void switchRuntimeAppStateTab(const std::string &id);
    // Removes the tab; when it was the active one, the tab that takes its place (or the new last
    // tab) becomes active and is restored.
    void closeRuntimeAppStateTab(const std::string &id);
    // Writes the snapshot's request and response into the workspace (see the source for which
    // request takes it). Collections other than the receiving one and the plugin data stay.
    void applyMinimalRuntimeAppStateTabSnapshot(const Json &snapshot);
    // Writes the records of the bar's controls (the three buttons, each tab and its cross) into
    // the UI target registry of the plugin data, replacing the bar's earlier records; without a
    // notification or a save. Tabs without an id get none.
    void registerAppStateTabTargets(const Json &namedTabs);
    // A save after 120 ms, or after 3 s while a UI robot run is going on.
    void scheduleRuntimeAppStateTabsSave();
    std::chrono::milliseconds runtimeAppStateTabsSaveDelay() const;

    // The slug of a tab name for its id: lower case, runs of other characters than a-z and 0-9
    // turned into one "-", no "-" at either end; "new-tab" when nothing is left.
    static std::string tabIdSlug(const std::string &name);

    // Writes the current workspace into the tab of `tabs` that holds the workspace's content
    // (see workspaceContentTabId), in that tab's form: the minimal form, or a whole snapshot
    // without the tabs' own entries. A tab that is gone, or has no snapshot map, gets nothing.
    void keepWorkspaceInItsTab(Json &tabs) const;

private:
    Json tabsStateWith(const Json &tabs, const Json &activeId) const;

    AppState &appState;
};

} // namespace ostrevan
