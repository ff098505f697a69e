/*
 * Lets the user pick a collection or folder as the place for a request, and runs the move, save
 * and create flows around that choice. A flow makes a picker preset to the request's present
 * place, hands it to the chooseTarget port and, once confirmed, passes the picked target to
 * AppState. Between drawings the picker keeps its own state: tree() rebuilds the tiles from the
 * workspace and replaces the remembered open states. The flows copy a shared life flag before they
 * wait and test it first afterwards, because their object may be gone by then.
 */
#include "requestviews/CollectionDialogs.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Json.h"
#include "common/Text.h"
#include "runtime/RuntimeRendererState.h"
#include "workspace/ApiCollection.h"
#include "workspace/AppState.h"

namespace ostrevan {
namespace {

// Whether the folder or any folder below it has this id.
bool leadsTo(const ApiFolder &folder, const std::string &folderId)
{
    // The folder itself counts, so the tile of the target folder also starts open and shows its
    // action row.
    if (folder.id == folderId)
        return true;
    for (const ApiFolderPtr &child : folder.folders)
        if (child && leadsTo(*child, folderId))
            return true;
    return false;
}

QCoro::Task<std::optional<std::string>> noAnswer()
{
    co_return std::nullopt;
}

} // namespace

CollectionTarget initialCollectionTarget(const AppState &appState, const std::string &requestId)
{
    const Json location = appState.findRequestLocation(requestId);
    if (location.is_object()) {
        CollectionTarget target;
        target.collectionId = lenientText(location, "collectionId");
        // A request at a collection's top level has no folder text here, which leaves folderId
        // unset and so means the root.
        const Json *folder = findMember(location, "folderId");
        if (folder && folder->is_string())
            target.folderId = folder->get<std::string>();
        return target;
    }
    if (appState.activeCollection)
        return CollectionTarget{appState.activeCollection->id, std::nullopt};
    return {};
}

CollectionTargetPicker::CollectionTargetPicker(
    AppState &appState, TargetDialogKind kind, CollectionTarget initial,
    std::function<QCoro::Task<std::optional<std::string>>()> askCollectionName,
    std::function<bool()> shown)
    : appState(appState), kind_(kind), target_(std::move(initial)),
      askCollectionName(std::move(askCollectionName)), shown(std::move(shown))
{}

// Target c1 with folder f2 gives "c1-f2", the root of c1 gives "c1-", and no target at all gives
// "-".
std::string CollectionTargetPicker::targetKey() const
{
    return target_.collectionId.value_or("") + "-" + target_.folderId.value_or("");
}

// A state kept from the last drawing or set by setOpen() wins over `initially`. The result is
// noted in `seen`, which tree() then makes the new set of kept states.
bool CollectionTargetPicker::openFor(const std::string &identity, bool initially,
                                     std::map<std::string, bool> &seen) const
{
    const auto kept = openStates.find(identity);
    const bool open = kept == openStates.end() ? initially : kept->second;
    seen[identity] = open;
    return open;
}

TargetTreeTile CollectionTargetPicker::folderTile(const std::string &collectionId,
                                                  const ApiFolder &folder, int depth,
                                                  std::map<std::string, bool> &seen) const
{
    const bool save = kind_ == TargetDialogKind::Save;
    const bool inTargetCollection = target_.collectionId == collectionId;
    TargetTreeTile tile;
    tile.kind = TargetTreeTile::Kind::Folder;
    tile.collectionId = collectionId;
    tile.folderId = folder.id;
    tile.title = folder.name;
    tile.depth = depth;
    tile.isTarget = inTargetCollection && target_.folderId == folder.id;
    if (save && tile.isTarget)
        tile.subtitle = "Current save target";
    // With the target in the identity, moving the Save target from f1 to f2 in c1 renames this
    // tile from "save-folder-f1-c1-f1" to "save-folder-f1-c1-f2". No state is kept under the new
    // name, so openFor falls back to `initially`. The Move identity stays the same across
    // selections.
    tile.identity = save ? "save-folder-" + folder.id + "-" + targetKey() : "folder-" + folder.id;
    // The collection is compared first, so a folder is searched only within the collection that
    // holds the target.
    const bool initially =
        inTargetCollection && target_.folderId && leadsTo(folder, *target_.folderId);
    tile.open = openFor(tile.identity, initially, seen);

    TargetTreeTile action;
    action.kind = TargetTreeTile::Kind::Action;
    action.collectionId = collectionId;
    action.folderId = folder.id;
    action.title = save ? "Save here" : "Move here";
    action.subtitle = folder.name;
    action.depth = depth;
    action.isTarget = tile.isTarget;
    tile.children.push_back(std::move(action));
    for (const ApiFolderPtr &child : folder.folders)
        if (child)
            tile.children.push_back(folderTile(collectionId, *child, depth + 1, seen));
    return tile;
}

TargetTreeTile CollectionTargetPicker::collectionTile(const ApiCollection &collection,
                                                      std::map<std::string, bool> &seen) const
{
    const bool save = kind_ == TargetDialogKind::Save;
    TargetTreeTile tile;
    tile.kind = TargetTreeTile::Kind::Collection;
    tile.collectionId = collection.id;
    tile.title = collection.name;
    tile.isTarget = target_.collectionId == collection.id;
    tile.identity = save ? "save-collection-" + collection.id + "-" + targetKey()
                         : "collection-" + collection.id;
    // The collection of the target starts open even when the target is its root, so that the
    // marked root row can be seen.
    tile.open = openFor(tile.identity, tile.isTarget, seen);

    TargetTreeTile root;
    root.kind = TargetTreeTile::Kind::Root;
    root.collectionId = collection.id;
    root.title = collection.name;
    root.subtitle = save ? "Save to collection root" : "Move to collection root";
    // Collection tile and root row are marked together only while no folder is chosen; with a
    // folder, the mark moves from the root row to that folder.
    root.isTarget = tile.isTarget && !target_.folderId;
    tile.children.push_back(std::move(root));
    for (const ApiFolderPtr &folder : collection.folders)
        if (folder)
            tile.children.push_back(folderTile(collection.id, *folder, 1, seen));
    return tile;
}

std::vector<TargetTreeTile> CollectionTargetPicker::tree()
{
    std::vector<TargetTreeTile> tiles;
    std::map<std::string, bool> seen;
    for (const ApiCollectionPtr &collection : appState.collections)
        if (collection)
            tiles.push_back(collectionTile(*collection, seen));
    // Tiles that were not drawn this time are forgotten, as their widgets are.
    openStates = std::move(seen);
    // The preset target needs one scroll without any tap. If the first drawing has no target
    // folder, scrolledOnce stays false and the first later drawing with one uses it up.
    if (kind_ == TargetDialogKind::Save && target_.folderId && !scrolledOnce) {
        scrolledOnce = true;
        scrollRequested = true;
    }
    return tiles;
}

void CollectionTargetPicker::setOpen(const std::string &identity, bool open)
{
    openStates[identity] = open;
}

void CollectionTargetPicker::select(const std::string &collectionId,
                                    const std::optional<std::string> &folderId)
{
    target_ = CollectionTarget{collectionId, folderId};
    if (kind_ == TargetDialogKind::Save && folderId)
        scrollRequested = true;
}

void CollectionTargetPicker::selectTapped(TargetTreeTile::Kind kind,
                                          const std::string &collectionId,
                                          const std::string &folderId)
{
    // Folder tiles and action rows stand for a folder. For a collection tile or root row the
    // folderId argument is ignored and the target becomes the top level.
    const bool folder = kind == TargetTreeTile::Kind::Folder || kind == TargetTreeTile::Kind::Action;
    select(collectionId, folder ? std::optional<std::string>(folderId) : std::nullopt);
}

std::string CollectionTargetPicker::title() const
{
    return kind_ == TargetDialogKind::Save ? "Save Request" : "Move Request";
}

std::string CollectionTargetPicker::summaryText() const
{
    // The names are looked up on each call, so renames show. A target whose collection is not
    // found reads "Collection root", and one whose folder is not found reads as the collection
    // alone.
    const ApiCollectionPtr collection =
        target_.collectionId ? appState.findCollectionById(*target_.collectionId) : nullptr;
    const ApiFolderPtr folder =
        target_.folderId ? appState.findFolderById(*target_.folderId) : nullptr;
    std::string label;
    if (!collection)
        label = "Collection root";
    else if (folder)
        label = collection->name + " / " + folder->name;
    else
        label = collection->name;
    return "Saving to: " + label;
}

std::string CollectionTargetPicker::confirmText() const
{
    // The overwrite switch changes the label of the Save dialog only.
    if (kind_ == TargetDialogKind::Move)
        return "Move";
    return overwrite_ ? "Overwrite" : "Save";
}

bool CollectionTargetPicker::takeScrollRequest()
{
    // Reading clears the flag, so several requests before one reading still lead to a single
    // scroll.
    return std::exchange(scrollRequested, false);
}

QCoro::Task<bool> CollectionTargetPicker::createCollection()
{
    if (!askCollectionName)
        co_return false;
    // Copied into the coroutine before the wait, so the check afterwards needs no member of the
    // picker.
    const std::function<bool()> stillShown = shown;
    auto asking = askCollectionName();
    const std::optional<std::string> answer = co_await asking;
    // A cancelled dialog and a name of blanks both end up empty here and share one way out.
    const std::string name = trimmedText(answer.value_or(""));
    if (name.empty() || (stillShown && !stillShown()))
        co_return false;
    auto collection = std::make_shared<ApiCollection>(newCollectionId(), name,
                                                      std::vector<ApiRequestPtr>{},
                                                      std::vector<ApiFolderPtr>{});
    appState.collections.push_back(collection);
    // A failed save is only logged: the new collection is still announced, becomes the target and
    // counts as made.
    try {
        auto saving = appState.save();
        co_await saving;
    } catch (const std::exception &error) {
        // The collection stays in the workspace; the next save writes it.
        debugPrint("CREATE COLLECTION SAVE FAILED error=" + failureText(error));
    }
    appState.notifyListeners();
    // Set after the notification, so listeners called there still find the former target in the
    // picker.
    target_ = CollectionTarget{collection->id, std::nullopt};
    co_return true;
}

CollectionDialogPorts unavailableCollectionDialogPorts()
{
    CollectionDialogPorts ports;
    // The co_return is never reached, but it makes the lambda a coroutine. The failure is
    // therefore carried by the task and raised where that task is awaited.
    ports.askCollectionName = []() -> QCoro::Task<std::optional<std::string>> {
        throw Failure("The dialog \"New Collection\" is not available in this view");
        co_return std::nullopt;
    };
    ports.chooseTarget = [](CollectionTargetPickerPtr picker) -> QCoro::Task<bool> {
        throw Failure("The dialog \"" + picker->title() + "\" is not available in this view");
        co_return false;
    };
    return ports;
}

CollectionDialogs::CollectionDialogs(RuntimeRendererState &state)
    : dialogs(unavailableCollectionDialogPorts()), state(state),
      alive(std::make_shared<bool>(true))
{}

// Flows and pickers hold copies of this pointer, so the flag outlives the object and reads false
// for them from here on.
CollectionDialogs::~CollectionDialogs()
{
    *alive = false;
}

// Both callbacks may run after this object is gone, so they test the flag before they use `this`
// or `owner`. Once it is cleared, asking for a name answers like a cancelled dialog.
CollectionTargetPickerPtr CollectionDialogs::picker(TargetDialogKind kind,
                                                    const std::string &requestId)
{
    const std::shared_ptr<bool> guard = alive;
    RuntimeRendererState *owner = &state;
    return std::make_shared<CollectionTargetPicker>(
        state.appState, kind, initialCollectionTarget(state.appState, requestId),
        [guard, this]() {
            return *guard ? dialogs.askCollectionName() : noAnswer();
        },
        [guard, owner] { return *guard && !owner->isDisposed(); });
}

// The id is taken by value because it is needed again after the wait, when the caller's string may
// no longer exist.
QCoro::Task<> CollectionDialogs::moveRequestDialog(std::string requestId)
{
    const std::shared_ptr<bool> guard = alive;
    AppState &appState = state.appState;
    CollectionTargetPickerPtr chosen = picker(TargetDialogKind::Move, requestId);
    auto showing = dialogs.chooseTarget(chosen);
    const bool confirmed = co_await showing;
    // The target is read only now, as the user changes it while the dialog is open. Without a
    // collection there is nothing to dereference below.
    if (!*guard || !confirmed || !chosen->target().collectionId)
        co_return;
    appState.moveRequestToTarget(*chosen->target().collectionId, chosen->target().folderId,
                                 requestId);
}

QCoro::Task<> CollectionDialogs::saveRequestToCollectionDialog()
{
    AppState &appState = state.appState;
    // Holding the pointer keeps this request as the one to save, even if another becomes active
    // while the dialog is open.
    const ApiRequestPtr request = appState.activeRequest;
    if (!request)
        co_return;
    const std::shared_ptr<bool> guard = alive;
    CollectionTargetPickerPtr chosen = picker(TargetDialogKind::Save, request->id);
    auto showing = dialogs.chooseTarget(chosen);
    const bool confirmed = co_await showing;
    if (!*guard || !confirmed || !chosen->target().collectionId)
        co_return;
    appState.saveRequestToTarget(*chosen->target().collectionId, chosen->target().folderId,
                                 chosen->overwrite(), *request);
}

QCoro::Task<> CollectionDialogs::createCollectionWithNameDialog()
{
    const std::shared_ptr<bool> guard = alive;
    AppState &appState = state.appState;
    // Unlike the picker's createCollection(), this leaves the making of the collection to AppState
    // and touches no dialog target.
    auto asking = dialogs.askCollectionName();
    const std::optional<std::string> answer = co_await asking;
    const std::string name = trimmedText(answer.value_or(""));
    if (!*guard || name.empty())
        co_return;
    appState.createCollectionWithName(name);
}

} // namespace ostrevan
