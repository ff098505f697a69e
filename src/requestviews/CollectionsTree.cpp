/*
 * Draws the collections of the workspace as a tree of tiles and carries out what the user does
 * with them. requestList() reads the expansion maps from pluginData and lets a TreeBuild turn
 * collections, folders and requests into views through the node pipeline; closed branches are
 * registered without views. setTileOpen() writes the same maps and schedules a refresh, which
 * closes the circle. tileAction() sends a tile's command to the flow for it. Flows that ask the
 * user something copy the shared life flag first and test it before they touch the workspace.
 */
#include "requestviews/CollectionsTree.h"
#include "requestviews/CollectionsTreeProps.h"
#include "runtime/ViewKindProps.h"

#include "actions/ActionRuntimePorts.h"
#include "common/Failure.h"
#include "common/Ids.h"
#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "runtime/BaseNodeSignatures.h"
#include "runtime/ContainerNodeTypes.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/ShellTargets.h"
#include "workspace/AppState.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace ostrevan {
namespace {

constexpr std::chrono::milliseconds messageDuration(4000);
// Both keys name entries in pluginData that map an id to true for an open tile. An id that is not
// in the map is a closed tile.
constexpr const char *collectionStateKey = "collectionExpansionState";
constexpr const char *folderStateKey = "folderExpansionState";

// Being a coroutine, this hands its failure over in the returned task, so it appears where the
// task is awaited and not at the call. The co_return is not reached but is needed to make it one.
QCoro::Task<bool> failUnavailableBool(std::string what)
{
    throw Failure(what + " is not available in this view");
    co_return false;
}

QCoro::Task<std::optional<std::string>> failUnavailableName(std::string what)
{
    throw Failure(what + " is not available in this view");
    co_return std::nullopt;
}

// The entry as a map: anything else counts as empty.
Json expansionMap(const AppState &appState, const char *key)
{
    const auto found = appState.pluginData.find(key);
    return found != appState.pluginData.end() && found->is_object() ? *found : Json::object();
}

bool isOpen(const Json &map, const std::string &id)
{
    // An unknown id and a value that is not a boolean both count as closed, so odd stored data
    // cannot raise a type error here.
    const auto found = map.find(id);
    return found != map.end() && found->is_boolean() && found->get<bool>();
}

// The effective node's name, else its label, else the model's name.
std::string shownName(const Json &effective, const std::string &modelName)
{
    return textOr(effective, "name", textOr(effective, "label", modelName));
}

// Room for the members the tiles add: growing a map copies its members.
Json tileNode(const char *type, const std::string &targetId, const std::string &name)
{
    // Six members are added here and requestNode adds three more, so the ten places are enough
    // without growing. emplace_back does not look for an existing key, so the keys listed here
    // must stay distinct.
    Json node = Json::object();
    auto &members = node.get_ref<Json::object_t &>();
    members.reserve(10);
    members.emplace_back("type", type);
    members.emplace_back("id", targetId);
    members.emplace_back("targetId", targetId);
    members.emplace_back("label", name);
    members.emplace_back("name", name);
    members.emplace_back("value", name);
    return node;
}

Json folderNode(const ApiFolder &folder, bool expanded)
{
    Json node = tileNode("folderTile", "folder." + folder.id, folder.name);
    node["expanded"] = expanded;
    return node;
}

Json requestNode(const ApiRequest &request, bool selected)
{
    Json node = tileNode("requestTile", "request." + request.id, request.name);
    node["method"] = request.method;
    node["url"] = request.url;
    node["selected"] = selected;
    return node;
}

// A digest of the texts a node is made of (a tile's, which all are texts or flags).
std::uint64_t textsDigest(std::initializer_list<std::string_view> texts)
{
    std::uint64_t digest = 0;
    for (const std::string_view text : texts)
        mixTextDigest(digest, text);
    return digest;
}

// Parents come before their children: a folder A holding B and C, with D inside B, gives A, B, D,
// C. The ids are added to what the list already holds.
void collectFolderIds(const ApiFolder &folder, std::vector<std::string> &ids)
{
    ids.push_back(folder.id);
    for (const ApiFolderPtr &child : folder.folders)
        if (child)
            collectFolderIds(*child, ids);
}

// Builds the tiles of one build from the expansion maps read at its start. Tiles inside a
// closed tile are registered but not drawn: they get no views, and while they do not change
// their records are taken over without making their nodes.
class TreeBuild
{
public:
    // The maps and the active id are kept as copies, so the whole tree is built from one state
    // even if the workspace's entries are replaced in the meantime.
    TreeBuild(NodeBuildContext &context, Json collectionsOpen, Json foldersOpen)
        : context(context), collectionsOpen(std::move(collectionsOpen)),
          foldersOpen(std::move(foldersOpen))
    {
        const ApiRequestPtr &active = context.state.appState.activeRequest;
        activeId = active ? std::optional<std::string>(active->id) : std::nullopt;
    }

    ViewNode collectionTile(const ApiCollection &collection)
    {
        Json node = tileNode("collectionTile", "collection." + collection.id, collection.name);
        node["expanded"] = isOpen(collectionsOpen, collection.id);
        return context.pipeline.inspectableNativeNode(std::move(node), [&](const Json &effective) {
            // The open state and the name are taken from the effective node, not from the stored
            // map. What the pipeline hands back thus decides whether the content is drawn or only
            // registered.
            const bool expanded = lenientFlag(effective, "expanded");
            ViewNode tile = tileView("collection", collection.id,
                                     shownName(effective, collection.name), expanded, 0);
            if (expanded) {
                // The row is added before addContent runs, which puts it above the folders and
                // requests. A closed collection has no such row.
                ViewNode newFolder;
                newFolder.kind = "treeActionRow";
                newFolder.props = TreeActionRowProps{
                    .action = "newFolder", .id = collection.id, .text = "New Folder"};
                tile.children.push_back(std::move(newFolder));
            }
            addContent(tile, expanded, collection.folders, collection.requests, 1);
            return tile;
        });
    }

private:
    ViewNode tileView(const char *kind, const std::string &id, const std::string &name,
                      bool expanded, int depth)
    {
        ViewNode tile;
        tile.kind = "treeTile";
        // The open state is part of the key, so opening collection c1 changes it from
        // "collection-c1-false" to "collection-c1-true" and the tile no longer matches its former
        // self. The kind keeps a folder and a collection with equal ids apart.
        tile.key = std::string(kind) + "-" + id + "-" + (expanded ? "true" : "false");
        // Each level moves a tile 10 units in: a collection is at 0, its own folders at 10 and
        // their subfolders at 20.
        tile.props = TreeTileProps{
            .tile = kind, .id = id, .title = name, .expanded = expanded, .indent = 10.0 * depth};
        return tile;
    }

    // The folders and requests of an open tile are drawn into it; those of a closed one are
    // registered only.
    void addContent(ViewNode &tile, bool open, const std::vector<ApiFolderPtr> &folders,
                    const std::vector<ApiRequestPtr> &requests, int depth)
    {
        if (!open) {
            registerContent(folders, requests);
            return;
        }
        // The New Folder row may already be in the list, so its size is counted too. Null entries
        // are counted but skipped below, which makes this an upper bound.
        tile.children.reserve(tile.children.size() + folders.size() + requests.size());
        for (const ApiFolderPtr &folder : folders)
            if (folder)
                tile.children.push_back(folderTile(*folder, depth));
        for (const ApiRequestPtr &request : requests)
            if (request)
                tile.children.push_back(requestTile(*request));
    }

    // Goes through folders and requests in the same order as addContent, so a branch is visited
    // alike whether it is open or closed.
    void registerContent(const std::vector<ApiFolderPtr> &folders,
                         const std::vector<ApiRequestPtr> &requests)
    {
        for (const ApiFolderPtr &folder : folders)
            if (folder)
                registerFolder(*folder);
        for (const ApiRequestPtr &request : requests)
            if (request)
                registerRequest(*request);
    }

    ViewNode folderTile(const ApiFolder &folder, int depth)
    {
        // The stored state is only the starting value of the node; the callback reads the
        // effective one and passes depth + 1 on to the folders inside.
        return context.pipeline.inspectableNativeNode(
            folderNode(folder, isOpen(foldersOpen, folder.id)), [&](const Json &effective) {
                const bool expanded = lenientFlag(effective, "expanded");
                ViewNode tile = tileView("folder", folder.id, shownName(effective, folder.name),
                                         expanded, depth);
                addContent(tile, expanded, folder.folders, folder.requests, depth + 1);
                return tile;
            });
    }

    // Content below a closed tile is never drawn, even if this folder is itself marked open. Its
    // own state is still recorded, so it shows up open once the tiles above it are opened.
    void registerFolder(const ApiFolder &folder)
    {
        const bool expanded = isOpen(foldersOpen, folder.id);
        // The digest must cover everything folderNode puts into the node: the open state, the id
        // and the name. A member added there but not here could change without the record being
        // made anew. The node is built in a callback so that an unchanged folder costs no node,
        // and the second callback goes on to the content.
        context.pipeline.registerUndrawnNativeNode(
            canonicalTargetId("folder." + folder.id),
            textsDigest({expanded ? "folderTile open" : "folderTile", folder.id, folder.name}),
            [&] { return folderNode(folder, expanded); },
            [&] { registerContent(folder.folders, folder.requests); });
    }

    // Without an active request no row is selected, not even one with an empty id.
    bool isSelected(const ApiRequest &request) const { return activeId && *activeId == request.id; }

    ViewNode requestTile(const ApiRequest &request)
    {
        return context.pipeline.inspectableNativeNode(
            requestNode(request, isSelected(request)), [&](const Json &effective) {
                ViewNode row;
                row.kind = "requestRow";
                row.key = "request-" + request.id;
                // Method and address are joined with one space, as in "GET /users". Each part
                // falls back to the model on its own, so an override of one leaves the other as it
                // is.
                row.props =
                    RequestRowProps{.id = request.id,
                                    .title = shownName(effective, request.name),
                                    .subtitle = textOr(effective, "method", request.method) + " " +
                                                textOr(effective, "url", request.url),
                                    .selected = lenientFlag(effective, "selected"),
                                    .selectedColor = context.theme.primary};
                return row;
            });
    }

    void registerRequest(const ApiRequest &request)
    {
        const bool selected = isSelected(request);
        // As with folders, the digest has to hold each text requestNode uses, plus the selection,
        // which is folded into the first text. A request has nothing inside it, so the last
        // callback is empty.
        context.pipeline.registerUndrawnNativeNode(
            canonicalTargetId("request." + request.id),
            textsDigest({selected ? "requestTile selected" : "requestTile", request.id,
                         request.name, request.method, request.url}),
            [&] { return requestNode(request, selected); }, [] {});
    }

    NodeBuildContext &context;
    Json collectionsOpen;
    Json foldersOpen;
    std::optional<std::string> activeId;
};

} // namespace

CollectionsTreeDialogs unavailableCollectionsTreeDialogs()
{
    CollectionsTreeDialogs dialogs;
    dialogs.confirmDelete = [](std::string, std::string) {
        return failUnavailableBool("The delete confirmation");
    };
    dialogs.askFolderName = [](std::string) { return failUnavailableName("The folder name prompt"); };
    return dialogs;
}

CollectionsTree::CollectionsTree(RuntimeRendererState &state, ActionRuntimePorts &ports)
    : dialogs(unavailableCollectionsTreeDialogs()), state(state), ports(ports),
      alive(std::make_shared<bool>(true))
{}

// Flows still waiting for an answer hold the same flag; finding it false, they end without using
// this object.
CollectionsTree::~CollectionsTree()
{
    *alive = false;
}

// The node's own children come first, then a gap, then the collection tiles, all inside one
// accordion.
ViewNode CollectionsTree::requestList(const ShownNode &node, NodeBuildContext &context)
{
    std::vector<ViewNode> content;
    if (node.children && node.children->is_array()) {
        for (const Json &child : *node.children) {
            // An entry that is not an object cannot be rendered as a node and is passed over.
            if (!child.is_object())
                continue;
            ViewNode view = context.pipeline.render(ShownNode::fromElement(child));
            view.slot.fit = ViewSlot::Fit::Expanded;
            content.push_back(std::move(view));
        }
    }
    // The gap separates the children from the tiles, so it is left out when there are no children.
    if (!content.empty()) {
        ViewNode gap;
        gap.kind = "spacer";
        gap.props = SpacerProps{.height = 8};
        content.push_back(std::move(gap));
    }

    TreeBuild build(context, expansionMap(state.appState, collectionStateKey),
                    expansionMap(state.appState, folderStateKey));
    // The list may change while tiles are built (a plugin's override cannot, but be safe with
    // the pointers): hold the collections of this build.
    const std::vector<ApiCollectionPtr> collections = state.appState.collections;
    // The tiles are built before the accordion's node and outside its callback, so the collections
    // pass through the pipeline whether or not the accordion is expanded.
    ViewNode tiles;
    tiles.kind = "column";
    tiles.props = ColumnProps{};
    for (const ApiCollectionPtr &collection : collections)
        if (collection)
            tiles.children.push_back(build.collectionTile(*collection));

    Json accordion{{"type", "collectionsAccordion"}, {"id", "collectionsAccordion"},
                   {"targetId", "collectionsAccordion"}, {"label", "Collections"},
                   {"value", "Collections"}, {"expanded", false}};
    return context.pipeline.inspectableNativeNode(std::move(accordion), [&](const Json &effective) {
        TextStyle bold = textStyle(Json::object(), context.theme);
        bold.weight = 700;
        // The callback moves the tiles and the content away, so it can give a full result only
        // once. Calling it a second time would draw an empty list.
        content.push_back(std::move(tiles));
        return localExpanderWithContent("collectionsAccordion", lenientFlag(effective, "expanded"),
                                         textOr(effective, "label", "Collections"), bold,
                                         std::move(content), context);
    });
}

QCoro::Task<> CollectionsTree::setTileOpen(std::string tileKind, std::string id, bool open)
{
    // Every kind other than "collection" is treated as a folder, so a new kind of tile would need
    // its own branch here.
    const char *key = tileKind == "collection" ? collectionStateKey : folderStateKey;
    // The map is changed as a copy and then stored whole. An entry that was no object is thereby
    // replaced by a proper map.
    Json map = expansionMap(state.appState, key);
    if (open)
        map[id] = true;
    else
        map.erase(id);
    state.appState.pluginData[key] = std::move(map);
    // Closed tiles have no widgets inside: the tile is drawn again in its new state.
    state.scheduleLocalRefresh();
    // The refresh is scheduled first, so the tile can react without waiting for the save to end.
    co_await state.appState.save();
}

void CollectionsTree::setTileOpenInBackground(std::string tileKind, std::string id, bool open)
{
    logUnwaited(setTileOpen(std::move(tileKind), std::move(id), open), "Saving the tree state");
}

void CollectionsTree::tileActionInBackground(std::string action, std::string id,
                                             std::string name)
{
    // The action is passed as a copy because the label needs it too, and the order in which the
    // two arguments are evaluated is not fixed.
    logUnwaited(tileAction(action, std::move(id), std::move(name)), "The tree action " + action);
}

// The name is used only in the delete questions; the other actions go by the id. An action that is
// not listed raises a Failure.
QCoro::Task<> CollectionsTree::tileAction(std::string action, std::string id, std::string name)
{
    if (action == "select") {
        state.appState.selectRequest(id);
    } else if (action == "newFolder") {
        // No parent folder is given, so the new folder goes to the top level of the collection
        // whose id the row carries.
        auto work = newFolder(id, std::nullopt, "New Folder");
        co_await work;
    } else if (action == "newSubfolder") {
        // The folder may have been removed since the tile was drawn; then nothing is asked.
        const ApiFolderPtr folder = state.appState.findFolderById(id);
        if (!folder)
            co_return;
        // The collection that holds the folder.
        std::string collectionId;
        // A folder does not lead back to its collection here, so the ids of each collection are
        // listed, nested ones included, until one list holds the folder. The first match ends the
        // search.
        for (const ApiCollectionPtr &collection : state.appState.collections) {
            std::vector<std::string> ids;
            for (const ApiFolderPtr &top : collection->folders)
                if (top)
                    collectFolderIds(*top, ids);
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
                collectionId = collection->id;
                break;
            }
        }
        auto work = newFolder(collectionId, id, "New Subfolder");
        co_await work;
    } else if (action == "deleteCollection") {
        auto work = deleteCollection(id, name);
        co_await work;
    } else if (action == "deleteFolder") {
        auto work = deleteFolder(id, name);
        co_await work;
    } else if (action == "deleteRequest") {
        auto work = deleteRequest(id, name);
        co_await work;
    } else if (action == "moveRequest") {
        auto work = ports.moveRequestDialog(id);
        co_await work;
    } else {
        throw Failure("Unknown tree action: " + action);
    }
}

QCoro::Task<std::optional<std::string>> CollectionsTree::promptForName(std::string title)
{
    // After this wait no member is used, so the function can finish even if the object is gone.
    // The caller has to test its own flag before it goes on.
    auto asked = dialogs.askFolderName(std::move(title));
    std::optional<std::string> name = co_await asked;
    if (!name)
        co_return std::nullopt;
    std::string trimmed = trimmedText(*name);
    if (trimmed.empty())
        co_return std::nullopt;
    co_return trimmed;
}

QCoro::Task<> CollectionsTree::newFolder(std::string collectionId,
                                         std::optional<std::string> parentFolderId,
                                         std::string title)
{
    const std::shared_ptr<bool> living = alive;
    auto asked = promptForName(std::move(title));
    const std::optional<std::string> name = co_await asked;
    // The flag is tested first. A cancelled and a blank name have both become none in
    // promptForName.
    if (!*living || !name)
        co_return;
    state.appState.addFolder(collectionId, *name, parentFolderId);
}

QCoro::Task<> CollectionsTree::deleteCollection(std::string id, std::string name)
{
    const std::shared_ptr<bool> living = alive;
    AppState &appState = state.appState;
    // The object itself, so that a collection re-created meanwhile under the same id stays.
    const ApiCollectionPtr target = appState.findCollectionById(id);
    auto asked = dialogs.confirmDelete("Delete Collection", "Delete \"" + name + "\"?");
    const bool confirmed = co_await asked;
    if (!*living || !confirmed)
        co_return;
    auto &collections = appState.collections;
    // The search compares pointers and not ids. If the collection was not found before the
    // question, or has left the list since, nothing is erased here but the steps below still run.
    if (target) {
        const auto found = std::find(collections.begin(), collections.end(), target);
        if (found != collections.end())
            collections.erase(found);
    }
    // The open state of the deleted id is dropped, so that a later collection with the same id
    // does not start open. If there is no map, none is created.
    const auto entry = appState.pluginData.find(collectionStateKey);
    if (entry != appState.pluginData.end() && entry->is_object()) {
        Json map = *entry;
        map.erase(id);
        appState.pluginData[collectionStateKey] = std::move(map);
    }
    // The list must not be empty, as front() is used next.
    if (collections.empty())
        collections.push_back(ApiCollection::empty());
    // The first collection in the list becomes active, whichever one was deleted, and its first
    // request goes with it.
    appState.activeCollection = collections.front();
    appState.activeRequest = AppState::firstRequestInCollection(*collections.front());
    co_await appState.save();
    appState.notifyListeners();
}

QCoro::Task<> CollectionsTree::deleteFolder(std::string id, std::string name)
{
    const std::shared_ptr<bool> living = alive;
    auto asked =
        dialogs.confirmDelete("Delete Folder", "Delete \"" + name + "\" and its contents?");
    const bool confirmed = co_await asked;
    if (!*living || !confirmed)
        co_return;
    AppState &appState = state.appState;
    std::vector<std::string> ids{id};
    // The ids have to be gathered before removeFolder, while the subfolders can still be reached.
    // The list is cleared first because collectFolderIds adds the folder's own id again; when the
    // folder is not found, that single id remains.
    if (const ApiFolderPtr folder = appState.findFolderById(id)) {
        ids.clear();
        collectFolderIds(*folder, ids);
    }
    Json map = expansionMap(appState, folderStateKey);
    // Deleting A with B inside removes both entries, so no open state stays behind for folders
    // that are gone.
    for (const std::string &folderId : ids)
        map.erase(folderId);
    appState.pluginData[folderStateKey] = std::move(map);
    appState.removeFolder(id);
}

QCoro::Task<> CollectionsTree::deleteRequest(std::string id, std::string name)
{
    const std::shared_ptr<bool> living = alive;
    auto asked = dialogs.confirmDelete("Delete Request", "Delete \"" + name + "\"?");
    const bool confirmed = co_await asked;
    if (!*living || !confirmed)
        co_return;
    // Nothing of the tree's own state depends on a request, so the removal is left entirely to
    // AppState.
    auto removal = state.appState.deleteRequest(id);
    co_await removal;
}

// Asks nothing: the active request is put at the top level of the first collection in the list,
// not necessarily the active one.
QCoro::Task<> CollectionsTree::saveActiveRequestToCollection()
{
    AppState &appState = state.appState;
    const ApiRequestPtr active = appState.activeRequest;
    if (!active) {
        ports.showTransientMessage("Create or select a request before saving.", messageDuration);
        co_return;
    }
    // With no collection yet, one is created to receive the request. The check after it covers a
    // list that is still empty as well as a null first entry.
    if (appState.collections.empty())
        appState.createCollection();
    if (appState.collections.empty() || !appState.collections.front())
        co_return;
    // The stored request is a separate object with a new id, so it does not share the identity of
    // the active one, and saving twice adds two entries.
    auto copy = std::make_shared<ApiRequest>(newMicrosecondId(), active->name,
                                             active->method, active->url, active->headers,
                                             active->body);
    appState.collections.front()->requests.push_back(std::move(copy));
    // The save is started but not awaited, so the rebuilt view and the message follow at once.
    logUnwaited(appState.save(), "Saving the workspace");
    state.rebuildRuntimeUi();
    ports.showTransientMessage("Saved \"" + active->name + "\" to collection.", messageDuration);
    co_return;
}

namespace {

// Only refers to the tree, which therefore has to outlive each build made through the registry.
class RequestListNodeType : public NodeType
{
public:
    explicit RequestListNodeType(CollectionsTree &tree) : tree(tree) {}

    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        return tree.requestList(node, context);
    }

private:
    CollectionsTree &tree;
};

} // namespace

void registerCollectionsTreeNodeTypes(NodeTypeRegistry &registry, CollectionsTree &tree)
{
    registry.add({"requestList"}, std::make_shared<RequestListNodeType>(tree));
}

} // namespace ostrevan
