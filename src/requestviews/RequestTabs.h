#pragma once

#include "common/Json.h"
#include "runtime/ViewNode.h"
#include "workspace/ApiCollection.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

class NodeTypeRegistry;
class RuntimeRendererState;
struct NodeBuildContext;

// The URL that a new request tab starts with: the GET endpoint of a public HTTP echo service.
inline constexpr const char *kNewRequestTabUrl = "https://httpbin.org/get";

// The request tabs of one renderer. The tab state is the plugin data entry "requestTabsPlugin"
// {tabs, activeTabId}, one tab being {id, name, request} with the request in its JSON form; it
// belongs to the workspace and is shared by every renderer of the window.
//
// A tab change is fast: it writes the tab state into the plugin data in memory, makes the
// tab's request the active request, sets the texts of the "urlInput", "requestNameInput" and
// "bodyEditor" inputs and raises the renderer's request tabs revision. It neither notifies the
// workspace nor rebuilds the app definition; it only schedules a save.
//
// The active request is always a request stored in a collection, so a tab never writes its
// copy over a stored request: a tab change makes the stored request with the tab request's id
// active, and adds the tab's copy to the active collection only when no stored request has
// that id (a new tab's request, or one whose stored request was deleted). Closing a tab leaves
// the stored requests alone.
class RequestTabs
{
public:
    explicit RequestTabs(RuntimeRendererState &state);
    ~RequestTabs();

    // A working copy of the tab state; with no tabs stored, one tab seeded from the active
    // request (none without an active request). Nothing is written by reading.
    std::optional<Json> requestTabsData() const;
    // The active request's JSON, or an empty map without an active request.
    Json activeRequestSnapshot() const;
    // Stores the active request into the copy's active tab (its label follows the name).
    void saveCurrentRequestIntoActiveTab(Json &data) const;
    // Puts the copy into the plugin data in memory, without notifying or saving. Throws Failure
    // (and writes nothing) when the entry would be too long.
    void writeRequestTabsDataInMemory(Json data);
    // Writes the copy in memory, raises the revision and schedules a save.
    void finishFastRequestTabUpdate(Json data);
    // Sets one input's text with the caret at its end, unless the text is already shown or no
    // input has that id.
    void syncControllerText(const std::string &inputId, const std::string &text);
    // A new tab {id "tab_<micros>", name, request "New Request <number>"} on kNewRequestTabUrl.
    static Json blankRequestTab(int number);

    // The fast operations: true when the tab change was made.
    QCoro::Task<bool> newRequestTabFast();
    QCoro::Task<bool> switchRequestTabFast(Json payload);
    QCoro::Task<bool> closeRequestTabFast(Json payload);
    // Stores the active request into the active tab in memory, without raising the revision;
    // the first sync stores the seeded tab.
    void syncActiveRequestIntoFastTab();

    // The strip that the row "requestTabsPluginStrip" is drawn as; nothing without tab state.
    ViewNode requestTabsStrip(NodeBuildContext &context);
    // The strip's button nodes: the new-tab button, then one per tab.
    static Json requestTabsStripChildren(const Json &data);
    // The id with every character other than a-z, A-Z, 0-9 and "_" replaced by "_".
    static std::string safeRequestTabId(const std::string &tabId);
    // The view of a tab button node (from the strip, or a tabButton node a plugin placed).
    ViewNode tabButton(const Json &node, NodeBuildContext &context) const;

    // Taps on a drawn tab button's main part and close part: the fast operation when it takes
    // the tap (recording a step), else the node's action through the node action runner. They
    // do nothing while a request is being sent.
    QCoro::Task<> tapButton(Json node);
    QCoro::Task<> tapClosePart(Json node);

private:
    // The request that a tab change makes active, chosen before anything changes: the stored
    // request with the tab request's id, else the tab's copy, to be added to `collection`.
    struct ActiveRequestChoice
    {
        ApiRequestPtr request;
        ApiCollectionPtr collection;
        bool added = false;
    };
    // None when the tab's request cannot be read, or has no stored twin and no collection to
    // go to.
    std::optional<ActiveRequestChoice> chooseActiveRequest(const Json &request) const;
    // The active collection, else the one holding the active request, else the first.
    ApiCollectionPtr collectionForNewRequests() const;
    // Makes the chosen request the active request (adding it to its collection when it is the
    // tab's copy) and shows its URL, name and body in the three inputs.
    void replaceActiveRequestInMemory(const ActiveRequestChoice &choice);
    // Makes the tab at `index` of the copy the active tab and loads its request. False, with
    // nothing changed, when its request is no map or cannot be made active, or when the tab
    // state would be too long to store. Without an active request only the copy changes.
    bool activateTab(Json &data, std::size_t index);
    // The fast operation of a tap's new-tab or switch command; true when it took the tap.
    QCoro::Task<bool> tapFast(std::string command, Json payload, Json node);
    // Records the step of a tap that a fast operation took; false when it did not take it.
    bool recordTakenTap(bool taken, const Json &node, const char *command,
                        const char *fallbackTarget, const Json &payload);

    RuntimeRendererState &state;
    // Cleared when this object goes: taps check it after every wait.
    std::shared_ptr<bool> alive;
};

// The tabButton node and the row "requestTabsPluginStrip", drawn by `tabs`.
void registerRequestTabsNodeTypes(NodeTypeRegistry &registry, RequestTabs &tabs);

} // namespace ostrevan
