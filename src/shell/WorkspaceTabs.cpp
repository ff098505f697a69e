#include "shell/WorkspaceTabs.h"

#include "common/Clock.h"
#include "common/Text.h"
#include "runtime/UiTargetIds.h"
#include "runtime/ShellTargets.h"
#include "workspace/WorkspaceTabRestore.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QPointer>

#include <map>
#include <set>

namespace ostrevan {
namespace {

using namespace std::chrono_literals;

const std::string tabsKey(pluginDataKey::runtimeAppStateTabs);

// Entries of the plugin data that live beside the tabs, not in them: a switch keeps their values
// of the moment instead of taking those of the tab's snapshot.
constexpr std::string_view carriedKeys[] = {
    pluginDataKey::runtimeAppStateSharedData,
    pluginDataKey::appStateTabRuns,
    pluginDataKey::uiRobot,
    pluginDataKey::uiRobotLastRun,
    pluginDataKey::pendingUiRobotRun,
    pluginDataKey::runtimeInteractionRecorder,
    pluginDataKey::uiTargetRegistry,
    pluginDataKey::pluginDebugLogs,
};

std::string tabId(const Json &tab)
{
    return lenientText(tab, "id");
}

// A tab without an id is shown, but no switch or close finds it.
bool hasId(const Json &tab, const std::string &id)
{
    const Json *member = findMember(tab, "id");
    return member && !member->is_null() && tabId(tab) == id;
}

std::string displayName(const Json &tab, std::size_t position)
{
    std::string name = trimmedText(lenientText(tab, "name"));
    if (!name.empty() && name != "App State")
        return name;
    return "New Tab " + std::to_string(position);
}

} // namespace

// --- The revision counter ---------------------------------------------------------------------

WorkspaceTabsRevision &WorkspaceTabsRevision::instance()
{
    static WorkspaceTabsRevision counter;
    return counter;
}

void WorkspaceTabsRevision::increase()
{
    ++revision;
    Q_EMIT changed(revision);
}

int runtimeAppStateTabsRevision()
{
    return WorkspaceTabsRevision::instance().value();
}

void increaseRuntimeAppStateTabsRevision()
{
    WorkspaceTabsRevision::instance().increase();
}

// --- Reading the tabs -------------------------------------------------------------------------

WorkspaceTabs::WorkspaceTabs(AppState &appState) : appState(appState) {}

Json WorkspaceTabs::runtimeAppStateTabs() const
{
    Json tabs = Json::array();
    const Json *state = findMember(appState.pluginData, tabsKey);
    const Json *stored = state ? findMember(*state, "tabs") : nullptr;
    if (!stored || !stored->is_array())
        return tabs;
    for (const Json &tab : *stored) {
        if (tab.is_object())
            tabs.push_back(tab);
    }
    return tabs;
}

std::optional<std::string> WorkspaceTabs::activeRuntimeAppStateTabId() const
{
    const Json *state = findMember(appState.pluginData, tabsKey);
    const Json *active = state ? findMember(*state, "activeId") : nullptr;
    if (!active || active->is_null())
        return std::nullopt;
    return lenientText(*state, "activeId");
}

std::string WorkspaceTabs::runtimeAppStateTabName(const Json &tabs, const Json &tab)
{
    std::size_t position = tabs.size() + 1;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i] == tab) {
            position = i + 1;
            break;
        }
    }
    return displayName(tab, position);
}

Json WorkspaceTabs::namedRuntimeAppStateTabs(const Json &tabs)
{
    // By place, so that two equal tabs without a name still get a name each.
    Json named = Json::array();
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        Json copy = tabs[i];
        copy["name"] = displayName(tabs[i], i + 1);
        named.push_back(std::move(copy));
    }
    return named;
}

std::string WorkspaceTabs::nextRuntimeAppStateTabName(const Json &tabs)
{
    std::set<std::string> names;
    for (const Json &tab : tabs) {
        std::string name = trimmedText(lenientText(tab, "name"));
        if (!name.empty())
            names.insert(std::move(name));
    }
    for (std::size_t n = 1;; ++n) {
        std::string candidate = "New Tab " + std::to_string(n);
        if (!names.contains(candidate))
            return candidate;
    }
}

std::string WorkspaceTabs::tabIdSlug(const std::string &name)
{
    std::string slug = slugTargetPart(name);
    return slug.empty() ? "new-tab" : slug;
}

// --- Storing the tabs -------------------------------------------------------------------------

Json WorkspaceTabs::tabsStateWith(const Json &tabs, const Json &activeId) const
{
    return Json{{"activeId", activeId}, {"tabs", tabs}, {"updatedAt", nowIsoUtc()}};
}

void WorkspaceTabs::setRuntimeAppStateTabs(const Json &tabs,
                                            const std::optional<std::string> &wantedId)
{
    Json named = namedRuntimeAppStateTabs(tabs);
    Json active;
    if (wantedId) {
        for (const Json &tab : named) {
            if (hasId(tab, *wantedId)) {
                active = *wantedId;
                break;
            }
        }
    }
    if (active.is_null() && !named.empty()) {
        if (const Json *first = findMember(named.front(), "id"); first && !first->is_null())
            active = tabId(named.front());
    }
    appState.pluginData[tabsKey] = tabsStateWith(named, active);
    increaseRuntimeAppStateTabsRevision();
    scheduleRuntimeAppStateTabsSave();
}

std::chrono::milliseconds WorkspaceTabs::runtimeAppStateTabsSaveDelay() const
{
    const Json *run = findMember(appState.pluginData, pluginDataKey::uiRobotLastRun);
    // A robot run drives the tabs quickly; saving after each of its steps would slow it down.
    if (run && run->is_object() && lenientText(*run, "status") == "running")
        return 3s;
    return 120ms;
}

void WorkspaceTabs::scheduleRuntimeAppStateTabsSave()
{
    appState.scheduleSave(runtimeAppStateTabsSaveDelay());
}

// --- The bar's targets ----------------------------------------------------------------------

namespace {

Json barTargetRecord(const std::string &key, const char *type, const std::string &label,
                     std::vector<std::string> aliases)
{
    Json record = Json::object();
    auto &fields = record.get_ref<Json::object_t &>();
    fields.emplace_back("targetId", key);
    fields.emplace_back("id", key);
    fields.emplace_back("type", type);
    fields.emplace_back("label", label);
    fields.emplace_back("role", "appState");
    fields.emplace_back("clickable", true);
    fields.emplace_back("aliases", Json(std::move(aliases)));
    return record;
}

bool isBarTargetKey(std::string_view key)
{
    return key == "appStateNewWorkspaceButton" || key == "appStateSaveTabButton" ||
           key == "appStateSaveWorkspaceFileButton" || key == "appStateLoadWorkspaceFileButton" ||
           key.starts_with("appStateTab.") || key.starts_with("appStateTabClose.");
}

} // namespace

void WorkspaceTabs::registerAppStateTabTargets(const Json &namedTabs)
{
    Json &registry = appState.pluginData[std::string(pluginDataKey::uiTargetRegistry)];
    if (!registry.is_object())
        registry = Json::object();
    // One pass over the registry, which holds every drawn target: the bar is shown on every
    // change. (The map's keys are const, so the kept records are moved into a new map.)
    auto &records = registry.get_ref<Json::object_t &>();
    Json::object_t kept;
    kept.reserve(records.size() + 4 + 2 * namedTabs.size());
    for (auto &entry : records) {
        if (!isBarTargetKey(entry.first))
            kept.emplace_back(entry.first, std::move(entry.second));
    }
    records = std::move(kept);

    const std::vector<std::string> newWorkspaceAliases = {"new workspace", "new app state tab",
                                                          "new state tab", "appStateSaveTabButton",
                                                          "save workspace"};
    for (const char *key : {"appStateNewWorkspaceButton", "appStateSaveTabButton"})
        records.emplace_back(key,
                             barTargetRecord(key, "button", "New workspace", newWorkspaceAliases));
    records.emplace_back(
        "appStateSaveWorkspaceFileButton",
        barTargetRecord("appStateSaveWorkspaceFileButton", "button", "Save workspace state file",
                        {"save workspace", "save state file", "save app state file"}));
    records.emplace_back(
        "appStateLoadWorkspaceFileButton",
        barTargetRecord("appStateLoadWorkspaceFileButton", "button", "Load workspace state file",
                        {"load workspace", "load state file", "load app state file"}));
    // Two tabs with one id share their records: the later one's, in the earlier one's place.
    std::map<std::string, std::size_t> placeOfId;
    for (const Json &tab : namedTabs) {
        const Json *member = findMember(tab, "id");
        const std::string id = member && !member->is_null() ? tabId(tab) : std::string();
        if (id.empty())
            continue;
        const std::string name = lenientText(tab, "name");
        const std::string tabKey = "appStateTab." + id;
        const std::string closeKey = "appStateTabClose." + id;
        Json tabRecord = barTargetRecord(tabKey, "tab", name, {"workspace tab " + name, name});
        Json closeRecord = barTargetRecord(closeKey, "button", "Close " + name,
                                           {"close workspace tab " + name, "close " + name});
        if (const auto known = placeOfId.find(id); known != placeOfId.end()) {
            const auto place = records.begin() + std::ptrdiff_t(known->second);
            place->second = std::move(tabRecord);
            std::next(place)->second = std::move(closeRecord);
            continue;
        }
        placeOfId.emplace(id, records.size());
        records.emplace_back(tabKey, std::move(tabRecord));
        records.emplace_back(closeKey, std::move(closeRecord));
    }
}

// --- New workspace ----------------------------------------------------------------------------

Json WorkspaceTabs::currentAppStateTab(const std::string &id, const std::string &name) const
{
    const ApiCollectionPtr &collection = appState.activeCollection;
    const std::string collectionId = collection ? collection->id : "workspace-tab-collection";
    Json request = appState.activeRequest ? appState.activeRequest->copy()->toJson()
                                          : ApiRequest::fromJson(Json::object())->toJson();
    Json snapshot{
        {"format", "ostrevan.appState"},
        {"version", 1},
        {"workspaceTabMinimal", true},
        {"exportedAt", nowIsoUtc()},
        {"collections", Json::array({Json{{"id", collectionId},
                                          {"name", collection ? collection->name : "Workspace Tab"},
                                          {"requests", Json::array({request})},
                                          {"folders", Json::array()}}})},
        {"activeCollectionId", collectionId},
        {"activeRequest", std::move(request)},
        {"response", appState.response.toJson()},
        {"loading", false},
        {"pluginData", Json::object()},
    };
    Json tab{{"id", id}};
    if (std::string trimmed = trimmedText(name); !trimmed.empty())
        tab["name"] = std::move(trimmed);
    tab["sourceFile"] = nullptr;
    tab["savedAt"] = nowIsoUtc();
    tab["snapshot"] = std::move(snapshot);
    return tab;
}

void WorkspaceTabs::keepWorkspaceInItsTab(Json &tabs) const
{
    const std::optional<std::string> owner =
        workspaceContentTabId() ? workspaceContentTabId() : activeRuntimeAppStateTabId();
    if (!owner)
        return;
    for (Json &tab : tabs) {
        if (!hasId(tab, *owner))
            continue;
        const Json *stored = findMember(tab, "snapshot");
        if (!stored || !stored->is_object())
            return;
        const Json *minimal = findMember(*stored, "workspaceTabMinimal");
        if (minimal && minimal->is_boolean() && minimal->get<bool>()) {
            tab["snapshot"] = currentAppStateTab(*owner, lenientText(tab, "name")).at("snapshot");
            return;
        }
        Json whole = appState.exportSnapshot();
        if (Json &data = whole["pluginData"]; data.is_object()) {
            // The tabs live beside the snapshots, not in them.
            for (std::string_view key :
                 {pluginDataKey::runtimeAppStateTabs, pluginDataKey::runtimeAppStateSharedData,
                  pluginDataKey::appStateTabRuns})
                data.erase(std::string(key));
        }
        tab["snapshot"] = std::move(whole);
        return;
    }
}

void WorkspaceTabs::saveCurrentAppStateTab()
{
    Json tabs = runtimeAppStateTabs();
    keepWorkspaceInItsTab(tabs);
    const std::string name = nextRuntimeAppStateTabName(tabs);
    const std::string id = "state-" + tabIdSlug(name) + "-" + std::to_string(epochMicros());
    Json tab = currentAppStateTab(id, name);
    bool replaced = false;
    for (Json &existing : tabs) {
        if (hasId(existing, id)) {
            existing = tab;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        tabs.push_back(std::move(tab));
    setRuntimeAppStateTabs(tabs, id);
    setWorkspaceContentTabId(id);
}

// --- Switching --------------------------------------------------------------------------------

void WorkspaceTabs::switchRuntimeAppStateTab(const std::string &id)
{
    Json tabs = runtimeAppStateTabs();
    const auto findTab = [&]() -> const Json * {
        for (const Json &candidate : tabs) {
            if (hasId(candidate, id))
                return &candidate;
        }
        return nullptr;
    };
    const Json *tab = findTab();
    const Json *stored = tab ? findMember(*tab, "snapshot") : nullptr;
    if (!stored || !stored->is_object())
        return;
    // What is being left stays in its tab (the one being switched to, too, when it is that one).
    const std::optional<std::string> leftTab =
        workspaceContentTabId() ? workspaceContentTabId() : activeRuntimeAppStateTabId();
    keepWorkspaceInItsTab(tabs);
    stored = findMember(*findTab(), "snapshot");

    Json tabsState = tabsStateWith(tabs, id);
    const Json snapshot = *stored;
    const Json *minimal = findMember(snapshot, "workspaceTabMinimal");
    if (minimal && minimal->is_boolean() && minimal->get<bool>()) {
        // The tab shows as active at once; its content follows a moment later, so that quick
        // clicks through the tabs only restore the last one.
        appState.pluginData[tabsKey] = std::move(tabsState);
        increaseRuntimeAppStateTabsRevision();
        scheduleRuntimeAppStateTabsSave();
        // The deferred step writes the request and the response only. The entries beside the
        // tabs are not written back with their values of the switch: tabs made or closed (and
        // robot or recorder state changed) in the meantime stay as they are now.
        // Until the restore runs, the workspace holds the content of the tab it came from.
        setWorkspaceContentTabId(leftTab);
        QPointer<AppState> state(&appState);
        armPendingRuntimeAppStateTabRestore(minimalRestoreDelay, [state, snapshot, id] {
            if (!state)
                return;
            WorkspaceTabs tabsOfState(*state);
            tabsOfState.applyMinimalRuntimeAppStateTabSnapshot(snapshot);
            setWorkspaceContentTabId(id);
            state->notifyListeners();
            tabsOfState.scheduleRuntimeAppStateTabsSave();
        });
        return;
    }

    Json carried{{tabsKey, std::move(tabsState)}};
    for (std::string_view key : carriedKeys) {
        if (const Json *value = findMember(appState.pluginData, key))
            carried[std::string(key)] = *value;
    }
    appState.applySnapshot(snapshot, carried);
    // A minimal restore still pending would write another tab's request into this workspace.
    cancelPendingRuntimeAppStateTabRestore();
    setWorkspaceContentTabId(id);
    appState.notifyListeners();
    scheduleRuntimeAppStateTabsSave();
}

void WorkspaceTabs::applyMinimalRuntimeAppStateTabSnapshot(const Json &snapshot)
{
    // Everything is read before anything changes.
    ApiRequestPtr request;
    if (const Json *stored = findMember(snapshot, "activeRequest"); stored && stored->is_object())
        request = ApiRequest::fromJson(*stored);
    ApiResponse response;
    if (const Json *stored = findMember(snapshot, "response"); stored && stored->is_object())
        response = ApiResponse::fromJson(*stored);

    if (request) {
        // The request of the tab's id takes the saved content, so restoring a tab never
        // overwrites another stored request: the active request when it has that id, else the
        // first request in the tree with it (which becomes active), else none, and the tab's
        // request is added on top of the active collection.
        ApiRequestPtr receiver;
        if (appState.activeRequest && appState.activeRequest->id == request->id)
            receiver = appState.activeRequest;
        else if (appState.findRequestById(request->id))
            receiver = appState.findRequestById(request->id);
        if (receiver) {
            if (receiver != appState.activeRequest) {
                const Json place = appState.findRequestLocation(request->id);
                if (ApiCollectionPtr owner =
                        appState.findCollectionById(lenientText(place, "collectionId")))
                    appState.activeCollection = owner;
                appState.activeRequest = receiver;
            }
            receiver->name = request->name;
            receiver->method = request->method;
            receiver->url = request->url;
            receiver->headers = request->headers;
            receiver->body = request->body;
        } else {
            // Restored into a workspace without an active collection: the first one takes the
            // request, or a new empty one when there is none.
            if (!appState.activeCollection) {
                if (appState.collections.empty())
                    appState.collections.push_back(ApiCollection::empty());
                appState.activeCollection = appState.collections.front();
            }
            auto &requests = appState.activeCollection->requests;
            requests.insert(requests.begin(), request);
            appState.activeRequest = request;
        }
    }
    appState.response = std::move(response);
    appState.loading = false;
}

// --- Closing ----------------------------------------------------------------------------------

void WorkspaceTabs::closeRuntimeAppStateTab(const std::string &id)
{
    Json tabs = runtimeAppStateTabs();
    std::size_t index = tabs.size();
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (hasId(tabs[i], id)) {
            index = i;
            break;
        }
    }
    if (index == tabs.size())
        return;

    const std::optional<std::string> wasActive = activeRuntimeAppStateTabId();
    // Named for good before the active tab changes: when it is the closed tab, what the
    // workspace holds goes nowhere.
    setWorkspaceContentTabId(workspaceContentTabId() ? workspaceContentTabId() : wasActive);
    tabs.erase(tabs.begin() + std::ptrdiff_t(index));
    shellTargetRects().erase("appStateTab." + id);
    shellTargetRects().erase("appStateTabClose." + id);

    if (tabs.empty()) {
        setWorkspaceContentTabId(std::nullopt);
        appState.pluginData.erase(tabsKey);
        appState.pluginData.erase(std::string(pluginDataKey::appStateTabRuns));
        increaseRuntimeAppStateTabsRevision();
        scheduleRuntimeAppStateTabsSave();
        return;
    }
    if (wasActive == id) {
        const Json &successor = index < tabs.size() ? tabs[index] : tabs.back();
        const std::string next = tabId(successor);
        setRuntimeAppStateTabs(tabs, next);
        if (!next.empty())
            switchRuntimeAppStateTab(next);
        return;
    }
    setRuntimeAppStateTabs(tabs, wasActive);
}

} // namespace ostrevan
