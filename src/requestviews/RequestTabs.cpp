#include "requestviews/RequestTabs.h"
#include "requestviews/RequestTabsProps.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Ids.h"
#include "common/Text.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/TextModels.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <algorithm>

namespace ostrevan {
namespace {

const std::string tabsKey(pluginDataKey::requestTabsPlugin);
constexpr const char *newTabCommand = "requestTabsFixed.newTab";
constexpr const char *switchTabCommand = "requestTabsFixed.switchTab";
constexpr const char *closeTabCommand = "requestTabsFixed.closeTab";
constexpr const char *newTabButtonId = "requestTabsPluginNewTabButton";
constexpr const char *stripId = "requestTabsPluginStrip";

Json &tabsOf(Json &data)
{
    return data["tabs"];
}

std::string firstTabId(const Json &data)
{
    const Json *tabs = findMember(data, "tabs");
    return tabs && tabs->is_array() && !tabs->empty() ? textOr(tabs->front(), "id", std::string())
                                                      : std::string();
}

std::string activeTabIdOf(const Json &data)
{
    return textOr(data, "activeTabId", firstTabId(data));
}

// The tab's id as text; empty when it has none.
std::string tabIdOf(const Json &tab)
{
    return textOr(tab, "id", std::string());
}

// The payload's `tabId` as text (the payload must be a map); empty when absent.
std::string payloadTabId(const Json &payload)
{
    return payload.is_object() ? textOr(payload, "tabId", std::string()) : std::string();
}

Json commandAction(const char *command, const std::string &tabId)
{
    return Json{{"command", command}, {"payload", {{"tabId", tabId}}}};
}

} // namespace

RequestTabs::RequestTabs(RuntimeRendererState &state)
    : state(state), alive(std::make_shared<bool>(true))
{}

RequestTabs::~RequestTabs()
{
    *alive = false;
}

// --- The tab state ------------------------------------------------------------------------------

std::optional<Json> RequestTabs::requestTabsData() const
{
    const Json *entry = findMember(state.appState.pluginData, tabsKey);
    Json data = entry && entry->is_object() ? *entry : Json::object();
    Json tabs = Json::array();
    if (const Json *stored = findMember(data, "tabs"); stored && stored->is_array()) {
        for (const Json &tab : *stored) {
            if (tab.is_object())
                tabs.push_back(tab);
        }
    }
    if (tabs.empty()) {
        const ApiRequestPtr &request = state.appState.activeRequest;
        if (!request)
            return std::nullopt;
        const std::string id = trimmedText(request->id).empty() ? "tab_initial" : request->id;
        const std::string name = request->name.empty() ? "Initial Request" : request->name;
        tabs.push_back(Json{{"id", id}, {"name", name}, {"request", request->toJson()}});
    }
    const std::string first = textOr(tabs.front(), "id", "tab_initial");
    const std::string active = textOr(data, "activeTabId", first);
    data["tabs"] = std::move(tabs);
    data["activeTabId"] = active;
    return data;
}

Json RequestTabs::activeRequestSnapshot() const
{
    const ApiRequestPtr &request = state.appState.activeRequest;
    return request ? request->toJson() : Json::object();
}

void RequestTabs::saveCurrentRequestIntoActiveTab(Json &data) const
{
    Json snapshot = activeRequestSnapshot();
    if (snapshot.empty())
        return;
    const std::string active = activeTabIdOf(data);
    for (Json &tab : tabsOf(data)) {
        if (tabIdOf(tab) != active)
            continue;
        const std::string name = snapshot["name"].get<std::string>();
        if (!name.empty())
            tab["name"] = name;
        tab["request"] = std::move(snapshot);
        return;
    }
}

void RequestTabs::writeRequestTabsDataInMemory(Json data)
{
    AppState::ensurePluginDataValueFits(tabsKey, data);
    Json &pluginData = state.appState.pluginData;
    if (!pluginData.is_object())
        pluginData = Json::object();
    // In place: only this entry changes, so a reader holding another entry keeps it.
    pluginData[tabsKey] = std::move(data);
}

void RequestTabs::finishFastRequestTabUpdate(Json data)
{
    writeRequestTabsDataInMemory(std::move(data));
    state.raiseRequestTabsRevision();
    // Tab changes do not notify; the tab state and a tab's new request still reach the state
    // file with this save.
    state.appState.scheduleSave();
}

Json RequestTabs::blankRequestTab(int number)
{
    const std::string tabId = "tab_" + newMicrosecondId();
    const std::string name = "New Request " + std::to_string(number);
    const ApiRequest request("request_" + tabId, name, "GET", kNewRequestTabUrl, HeaderMap(), "");
    return Json{{"id", tabId}, {"name", name}, {"request", request.toJson()}};
}

// --- The active request ---------------------------------------------------------------------------

ApiCollectionPtr RequestTabs::collectionForNewRequests() const
{
    const AppState &appState = state.appState;
    const auto stored = [&](const ApiCollectionPtr &collection) {
        return collection && std::find(appState.collections.begin(), appState.collections.end(),
                                       collection) != appState.collections.end();
    };
    if (stored(appState.activeCollection))
        return appState.activeCollection;
    if (appState.activeRequest) {
        const Json location = appState.findRequestLocation(appState.activeRequest->id);
        if (location.is_object()) {
            if (ApiCollectionPtr holder =
                    appState.findCollectionById(location.at("collectionId").get<std::string>()))
                return holder;
        }
    }
    return appState.collections.empty() ? nullptr : appState.collections.front();
}

std::optional<RequestTabs::ActiveRequestChoice>
RequestTabs::chooseActiveRequest(const Json &request) const
{
    const AppState &appState = state.appState;
    ApiRequestPtr copy;
    try {
        copy = ApiRequest::fromJson(request);
    } catch (const std::exception &error) {
        debugPrint("REQUEST TAB UNREADABLE error=" + failureText(error));
        return std::nullopt;
    }
    if (ApiRequestPtr stored = appState.findRequestById(copy->id)) {
        const Json location = appState.findRequestLocation(copy->id);
        ApiCollectionPtr holder =
            appState.findCollectionById(location.at("collectionId").get<std::string>());
        return ActiveRequestChoice{std::move(stored), std::move(holder), false};
    }
    ApiCollectionPtr collection = collectionForNewRequests();
    if (!collection)
        return std::nullopt;
    return ActiveRequestChoice{std::move(copy), std::move(collection), true};
}

void RequestTabs::replaceActiveRequestInMemory(const ActiveRequestChoice &choice)
{
    AppState &appState = state.appState;
    if (choice.added)
        choice.collection->requests.push_back(choice.request);
    appState.activeCollection = choice.collection;
    appState.activeRequest = choice.request;
    syncControllerText("urlInput", choice.request->url);
    syncControllerText("requestNameInput", choice.request->name);
    syncControllerText("bodyEditor", choice.request->body);
}

void RequestTabs::syncControllerText(const std::string &inputId, const std::string &text)
{
    TextModel *model = state.textModels().find(inputId);
    const QString shown = QString::fromStdString(text);
    if (!model || model->text() == shown)
        return;
    model->setText(shown);
}

bool RequestTabs::activateTab(Json &data, std::size_t index)
{
    Json &tab = tabsOf(data).at(index);
    const Json *request = findMember(tab, "request");
    if (!request || !request->is_object())
        return false;
    // Everything is checked before anything changes: a tab request that cannot be read, or
    // that has no collection to go to, leaves the workspace and the tab state as they were.
    std::optional<ActiveRequestChoice> choice;
    if (state.appState.activeRequest) {
        choice = chooseActiveRequest(*request);
        if (!choice)
            return false;
        // The tab shows the stored request it now stands for.
        Json shown = choice->request->toJson();
        if (!choice->request->name.empty())
            tab["name"] = choice->request->name;
        tab["request"] = std::move(shown);
    } else {
        try {
            (void)ApiRequest::fromJson(*request);
        } catch (const std::exception &error) {
            debugPrint("REQUEST TAB UNREADABLE error=" + failureText(error));
            return false;
        }
    }
    data["activeTabId"] = tabIdOf(tab);
    try {
        AppState::ensurePluginDataValueFits(tabsKey, data);
    } catch (const std::exception &error) {
        debugPrint("REQUEST TAB NOT STORED error=" + failureText(error));
        return false;
    }
    if (choice)
        replaceActiveRequestInMemory(*choice);
    return true;
}

// --- Fast operations ------------------------------------------------------------------------------

QCoro::Task<bool> RequestTabs::newRequestTabFast()
{
    std::optional<Json> data = requestTabsData();
    if (!data)
        co_return false;
    saveCurrentRequestIntoActiveTab(*data);
    Json &tabs = tabsOf(*data);
    tabs.push_back(blankRequestTab(int(tabs.size()) + 1));
    if (!activateTab(*data, tabs.size() - 1))
        co_return false;
    finishFastRequestTabUpdate(std::move(*data));
    co_return true;
}

QCoro::Task<bool> RequestTabs::switchRequestTabFast(Json payload)
{
    const std::string tabId = payloadTabId(payload);
    if (trimmedText(tabId).empty())
        co_return false;
    std::optional<Json> data = requestTabsData();
    if (!data)
        co_return false;
    saveCurrentRequestIntoActiveTab(*data);
    const Json &tabs = tabsOf(*data);
    const auto found = std::find_if(tabs.begin(), tabs.end(),
                                    [&](const Json &tab) { return tabIdOf(tab) == tabId; });
    if (found == tabs.end() || !activateTab(*data, std::size_t(found - tabs.begin())))
        co_return false;
    finishFastRequestTabUpdate(std::move(*data));
    co_return true;
}

QCoro::Task<bool> RequestTabs::closeRequestTabFast(Json payload)
{
    std::optional<Json> data = requestTabsData();
    if (!data)
        co_return false;
    saveCurrentRequestIntoActiveTab(*data);
    std::string closing = payloadTabId(payload);
    if (closing.empty())
        closing = textOr(*data, "activeTabId", std::string());
    if (trimmedText(closing).empty())
        co_return false;
    Json &tabs = tabsOf(*data);
    long position = -1;
    Json kept = Json::array();
    for (Json &tab : tabs) {
        if (tabIdOf(tab) == closing) {
            if (position < 0)
                position = long(kept.size());
            continue;
        }
        kept.push_back(std::move(tab));
    }
    if (kept.empty())
        kept.push_back(blankRequestTab(1));
    tabs = std::move(kept);
    // The tab that followed the closed one (or the new last one); the first when none closed.
    const auto index = std::size_t(std::clamp(position, 0L, long(tabs.size()) - 1));
    if (!activateTab(*data, index))
        co_return false;
    finishFastRequestTabUpdate(std::move(*data));
    co_return true;
}

void RequestTabs::syncActiveRequestIntoFastTab()
{
    std::optional<Json> data = requestTabsData();
    if (!data)
        return;
    saveCurrentRequestIntoActiveTab(*data);
    try {
        writeRequestTabsDataInMemory(std::move(*data));
    } catch (const std::exception &error) {
        debugPrint("REQUEST TAB NOT STORED error=" + failureText(error));
    }
}

// --- The strip and its buttons ----------------------------------------------------------------

std::string RequestTabs::safeRequestTabId(const std::string &tabId)
{
    std::string safe;
    safe.reserve(tabId.size());
    for (const char c : tabId) {
        // One "_" per character: the continuation bytes of a UTF-8 sequence add none.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80)
            continue;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_';
        safe.push_back(kept ? c : '_');
    }
    return safe;
}

Json RequestTabs::requestTabsStripChildren(const Json &data)
{
    const std::string active = activeTabIdOf(data);
    Json nodes = Json::array();
    nodes.push_back(Json{{"type", "tabButton"},
                         {"id", newTabButtonId},
                         {"text", "+"},
                         {"command", newTabCommand},
                         {"action", {{"command", newTabCommand}}}});
    const Json *tabs = findMember(data, "tabs");
    if (!tabs || !tabs->is_array())
        return nodes;
    for (const Json &tab : *tabs) {
        const std::string id = tabIdOf(tab);
        const Json payload{{"tabId", id}};
        nodes.push_back(Json{{"type", "tabButton"},
                             {"id", "requestTabsPluginTabButton_" + safeRequestTabId(id)},
                             {"text", textOr(tab, "name", "Untitled Request")},
                             {"active", id == active},
                             {"command", switchTabCommand},
                             {"payload", payload},
                             {"action", commandAction(switchTabCommand, id)},
                             {"closeCommand", closeTabCommand},
                             {"closePayload", payload},
                             {"closeAction", commandAction(closeTabCommand, id)}});
    }
    return nodes;
}

ViewNode RequestTabs::requestTabsStrip(NodeBuildContext &context)
{
    std::optional<Json> data = requestTabsData();
    if (!data)
        return ViewNode::emptyBox();
    // The active tab stands for the active request, which may have changed since the tab last
    // stored it (another request selected in the tree, a rename, a save to a collection): its
    // label follows that request at once. Only the drawn copy changes; the stored tab takes
    // the request at the next tab change or sync.
    saveCurrentRequestIntoActiveTab(*data);
    ViewNode strip;
    strip.kind = "requestTabsStrip";
    strip.props = RequestTabsStripProps{};
    for (const Json &node : requestTabsStripChildren(*data)) {
        ViewNode button = tabButton(node, context);
        button.key = textOr(node, "id", std::string());
        strip.children.push_back(std::move(button));
    }
    return strip;
}

ViewNode RequestTabs::tabButton(const Json &node, NodeBuildContext &context) const
{
    TabButtonProps props;
    props.label = textOr(node, "text", props.label);
    const Json *active = findMember(node, "active");
    const bool isActive = active && active->is_boolean() && active->get<bool>();
    const bool closable = !textOr(node, "closeCommand", std::string()).empty();
    props.plus = textOr(node, "command", std::string()) == newTabCommand && props.label == "+";
    props.closable = closable && !props.plus;
    if (props.plus)
        props.width = 40;
    else if (closable)
        props.width = 176;
    if (closable)
        props.labelWidth = 118;
    // The active tab is filled with a tint of the primary colour and bordered in it.
    const AppThemeTokens &theme = context.theme;
    props.fill = isActive ? AppThemeTokens::Color{(theme.primary.argb & 0x00FFFFFFu) | (31u << 24)}
                          : theme.surface;
    props.border = isActive ? theme.primary : dividerColor(theme);
    props.foreground = theme.text;
    // Taps do nothing while a request is being sent.
    props.enabled = !state.appState.loading;
    props.objectName = textOr(node, "id", std::string());
    props.node = node;

    ViewNode view;
    view.kind = "tabButton";
    view.props = std::move(props);
    return view;
}

// --- Taps -----------------------------------------------------------------------------------------

bool RequestTabs::recordTakenTap(bool taken, const Json &node, const char *command,
                          const char *fallbackTarget, const Json &payload)
{
    if (!taken)
        return false;
    std::string targetId = textOr(node, "targetId", std::string());
    if (targetId.empty())
        targetId = textOr(node, "id", fallbackTarget);
    state.recordWorkflowStep("command", Json{{"targetId", targetId},
                                              {"node", node},
                                              {"command", command},
                                              {"payload", payload},
                                              {"notify", true}});
    return true;
}

QCoro::Task<bool> RequestTabs::tapFast(std::string command, Json payload, Json node)
{
    if (command == newTabCommand) {
        QCoro::Task<bool> opened = newRequestTabFast();
        co_return recordTakenTap(co_await opened, node, newTabCommand, newTabButtonId, payload);
    }
    if (command == switchTabCommand) {
        QCoro::Task<bool> switched = switchRequestTabFast(payload);
        co_return recordTakenTap(co_await switched, node, switchTabCommand, stripId, payload);
    }
    co_return false;
}

QCoro::Task<> RequestTabs::tapButton(Json node)
{
    if (state.appState.loading || state.isDisposed())
        co_return;
    const std::shared_ptr<bool> guard = alive;
    const std::string command = textOr(node, "command", std::string());
    const Json *nodePayload = findMember(node, "payload");
    QCoro::Task<bool> fast = tapFast(command, nodePayload ? *nodePayload : Json(), node);
    if (co_await fast || !*guard)
        co_return;
    if (const Json *action = findMember(node, "action"); action && action->is_object()) {
        Json copy = *action;
        const Json *actionPayload = findMember(copy, "payload");
        QCoro::Task<bool> actionFast = tapFast(textOr(copy, "command", std::string()),
                                               actionPayload ? *actionPayload : Json(), node);
        if (co_await actionFast || !*guard)
            co_return;
        QCoro::Task<> run = state.actions().runAction(std::move(copy));
        co_await run;
        co_return;
    }
    if (command.empty())
        co_return;
    Json action{{"command", command}};
    if (nodePayload)
        action["payload"] = *nodePayload;
    QCoro::Task<> run = state.actions().runAction(std::move(action));
    co_await run;
}

QCoro::Task<> RequestTabs::tapClosePart(Json node)
{
    if (state.appState.loading || state.isDisposed())
        co_return;
    const std::shared_ptr<bool> guard = alive;
    const std::string closeCommand = textOr(node, "closeCommand", std::string());
    const Json *closePayload = findMember(node, "closePayload");
    const Json payload = closePayload ? *closePayload : Json();
    if (closeCommand == closeTabCommand) {
        QCoro::Task<bool> closed = closeRequestTabFast(payload);
        if (recordTakenTap(co_await closed, node, closeTabCommand, stripId, payload))
            co_return;
    }
    if (!*guard || closeCommand.empty())
        co_return;
    Json action{{"command", closeCommand}, {"payload", payload}};
    QCoro::Task<> run = state.actions().runAction(std::move(action));
    co_await run;
}

} // namespace ostrevan
