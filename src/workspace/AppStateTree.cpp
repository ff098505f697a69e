#include "workspace/AppState.h"

#include "common/DebugLog.h"
#include "common/Ids.h"

#include <QPointer>

// Tree operations: look-ups, creation, selection, moves and removal.
//
// Two walk orders are used. Request order: the collections in list order; in each collection
// its top-level requests, then its top-level folders, each folder walked depth-first (its own
// requests, then its sub-folders). Folder order: the collections in list order; in each its
// top-level folders, each walked pre-order (the folder, then its sub-folders). Request and
// folder ids can repeat, so every search stops at its first match.

namespace ostrevan {
namespace {

// Where a request sits: the list that holds it directly and its index there.
struct RequestPlace
{
    ApiCollectionPtr collection;
    // The folder whose own list holds the request; null for a top-level request.
    ApiFolderPtr folder;
    std::vector<ApiRequestPtr> *list = nullptr;
    std::size_t index = 0;

    explicit operator bool() const { return list != nullptr; }
    const ApiRequestPtr &request() const { return (*list)[index]; }
    ApiRequestPtr take()
    {
        ApiRequestPtr request = (*list)[index];
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
        return request;
    }
};

// Where a folder sits: the list that holds it (top-level folders or a parent's sub-folders).
struct FolderPlace
{
    ApiCollectionPtr collection;
    std::vector<ApiFolderPtr> *list = nullptr;
    std::size_t index = 0;
    // 1 for a collection's own folders.
    int depth = 0;

    explicit operator bool() const { return list != nullptr; }
    const ApiFolderPtr &folder() const { return (*list)[index]; }
};

std::optional<std::size_t> indexOfRequest(const std::vector<ApiRequestPtr> &requests,
                                          const std::string &id)
{
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i]->id == id)
            return i;
    }
    return std::nullopt;
}

// Request order within folders: a folder's own requests, then its sub-folders.
bool findRequestPlaceIn(const std::vector<ApiFolderPtr> &folders, const std::string &id,
                        RequestPlace &place)
{
    for (const auto &folder : folders) {
        if (auto index = indexOfRequest(folder->requests, id)) {
            place.folder = folder;
            place.list = &folder->requests;
            place.index = *index;
            return true;
        }
        if (findRequestPlaceIn(folder->folders, id, place))
            return true;
    }
    return false;
}

// The first request with the id in request order; one collection is finished before the next.
RequestPlace findRequestPlace(const std::vector<ApiCollectionPtr> &collections,
                              const std::string &id)
{
    RequestPlace place;
    for (const auto &collection : collections) {
        place.collection = collection;
        if (auto index = indexOfRequest(collection->requests, id)) {
            place.list = &collection->requests;
            place.index = *index;
            return place;
        }
        if (findRequestPlaceIn(collection->folders, id, place))
            return place;
    }
    return {};
}

ApiRequestPtr firstRequestIn(const std::vector<ApiFolderPtr> &folders)
{
    for (const auto &folder : folders) {
        if (!folder->requests.empty())
            return folder->requests.front();
        if (auto found = firstRequestIn(folder->folders))
            return found;
    }
    return nullptr;
}

// Folder order: each folder's id is tested before its sub-folders are entered.
bool findFolderPlaceIn(std::vector<ApiFolderPtr> &folders, const std::string &id, int depth,
                       FolderPlace &place)
{
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (folders[i]->id == id) {
            place.list = &folders;
            place.index = i;
            place.depth = depth;
            return true;
        }
        if (findFolderPlaceIn(folders[i]->folders, id, depth + 1, place))
            return true;
    }
    return false;
}

FolderPlace findFolderPlace(const std::vector<ApiCollectionPtr> &collections, const std::string &id)
{
    FolderPlace place;
    for (const auto &collection : collections) {
        place.collection = collection;
        if (findFolderPlaceIn(collection->folders, id, 1, place))
            return place;
    }
    return {};
}

// Whether the folder holds, at any depth, a request with the id: its own requests first, then
// each sub-folder in order.
bool folderHoldsRequest(const ApiFolder &folder, const std::string &id)
{
    if (indexOfRequest(folder.requests, id))
        return true;
    for (const auto &sub : folder.folders) {
        if (folderHoldsRequest(*sub, id))
            return true;
    }
    return false;
}

// The request list that a move or save puts a request into: the collection's top-level
// requests, or those of the folder (searched over all collections); null when either is missing.
std::vector<ApiRequestPtr> *requestListOf(const std::vector<ApiCollectionPtr> &collections,
                                          const ApiCollectionPtr &collection,
                                          const std::optional<std::string> &folderId)
{
    if (!collection)
        return nullptr;
    if (!folderId)
        return &collection->requests;
    const FolderPlace place = findFolderPlace(collections, *folderId);
    return place ? &place.folder()->requests : nullptr;
}

} // namespace

// --- Look-ups ---------------------------------------------------------------------------------

ApiCollectionPtr AppState::findCollectionById(const std::string &id) const
{
    for (const auto &collection : collections) {
        if (collection->id == id)
            return collection;
    }
    return nullptr;
}

ApiFolderPtr AppState::findFolderById(const std::string &id) const
{
    const FolderPlace place = findFolderPlace(collections, id);
    return place ? place.folder() : nullptr;
}

ApiRequestPtr AppState::findRequestById(const std::string &id) const
{
    const RequestPlace place = findRequestPlace(collections, id);
    return place ? place.request() : nullptr;
}

ApiRequestPtr AppState::firstRequestInCollection(const ApiCollection &collection)
{
    if (!collection.requests.empty())
        return collection.requests.front();
    return firstRequestIn(collection.folders);
}

Json AppState::findRequestLocation(const std::string &id) const
{
    const RequestPlace place = findRequestPlace(collections, id);
    if (!place)
        return nullptr;
    return Json{{"collectionId", place.collection->id},
                {"folderId", place.folder ? Json(place.folder->id) : Json()}};
}

// --- Creation ---------------------------------------------------------------------------------

void AppState::createCollection()
{
    auto collection = ApiCollection::empty();
    collections.push_back(collection);
    activeCollection = collection;
    activeRequest = collection->requests.front();
    startSave();
    notifyListeners();
}

void AppState::createCollectionWithName(const std::string &name)
{
    auto collection = std::make_shared<ApiCollection>(
        newCollectionId(), name, std::vector<ApiRequestPtr>{ApiRequest::empty()},
        std::vector<ApiFolderPtr>{});
    collections.push_back(collection);
    activeCollection = collection;
    activeRequest = collection->requests.front();
    startSave();
    notifyListeners();
}

void AppState::createRequest()
{
    if (!activeCollection)
        activeCollection = ApiCollection::empty();
    if (!findCollectionById(activeCollection->id))
        collections.push_back(activeCollection);
    auto request = ApiRequest::empty();
    activeCollection->requests.push_back(request);
    activeRequest = request;
    // The new request is shown before its save starts.
    notifyListeners();
    startSave();
}

void AppState::addFolder(const std::string &collectionId, const std::string &name,
                         const std::optional<std::string> &parentFolderId)
{
    const auto collection = findCollectionById(collectionId);
    if (!collection)
        return;
    // The parent may lie in any collection, not only the named one.
    std::vector<ApiFolderPtr> *target = &collection->folders;
    if (parentFolderId) {
        const FolderPlace parent = findFolderPlace(collections, *parentFolderId);
        if (!parent)
            return;
        // Folders nest no deeper than the readers accept, so every saved workspace reads back.
        if (parent.depth >= maxFolderDepth) {
            debugPrint("FOLDER NOT ADDED reason=nestedTooDeeply parent=" + *parentFolderId);
            return;
        }
        target = &parent.folder()->folders;
    }
    target->push_back(std::make_shared<ApiFolder>(
        newMicrosecondId(), name, std::vector<ApiFolderPtr>{}, std::vector<ApiRequestPtr>{}));
    startSave();
    notifyListeners();
}

// --- Selection --------------------------------------------------------------------------------

void AppState::selectRequest(const std::string &id)
{
    const RequestPlace place = findRequestPlace(collections, id);
    if (!place)
        return;
    activeCollection = place.collection;
    activeRequest = place.request();
    notifyListeners();
}

// --- Removal ----------------------------------------------------------------------------------

void AppState::removeFolder(const std::string &id)
{
    const FolderPlace place = findFolderPlace(collections, id);
    if (!place)
        return;
    if (activeRequest && folderHoldsRequest(*place.folder(), activeRequest->id))
        activeRequest = nullptr;
    place.list->erase(place.list->begin() + static_cast<std::ptrdiff_t>(place.index));
    if (!activeCollection)
        activeCollection = place.collection;
    // Only the active collection is searched for a replacement, never another collection.
    if (!activeRequest)
        activeRequest = firstRequestInCollection(*activeCollection);
    startSave();
    notifyListeners();
}

QCoro::Task<bool> AppState::deleteRequest(std::string id)
{
    RequestPlace place = findRequestPlace(collections, id);
    if (!place)
        co_return false;
    place.take();
    if (activeRequest && activeRequest->id == id) {
        activeCollection = place.collection;
        activeRequest = firstRequestInCollection(*place.collection);
        if (!activeRequest) {
            for (const auto &collection : collections) {
                if (auto first = firstRequestInCollection(*collection)) {
                    activeCollection = collection;
                    activeRequest = first;
                    break;
                }
            }
        }
    }
    // The request is gone from memory whatever the save does, so listeners hear of it even
    // when the save fails; the failure still reaches the caller.
    std::exception_ptr failure;
    QPointer<AppState> guard(this);
    try {
        co_await save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard)
        notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

// --- Move, save and copy ----------------------------------------------------------------------

void AppState::moveRequestToTarget(const std::string &collectionId,
                                   const std::optional<std::string> &folderId,
                                   const std::string &requestId)
{
    RequestPlace place = findRequestPlace(collections, requestId);
    if (!place)
        return;
    // The target is checked before the request leaves its place, so a missing target changes
    // nothing at all.
    const auto targetCollection = findCollectionById(collectionId);
    std::vector<ApiRequestPtr> *targetList = requestListOf(collections, targetCollection, folderId);
    if (!targetList)
        return;
    // Taken out first, so a move within one list puts the request at its end.
    auto request = place.take();
    targetList->push_back(request);
    activeCollection = targetCollection;
    activeRequest = request;
    startSave();
    notifyListeners();
}

void AppState::saveRequestToTarget(const std::string &collectionId,
                                   const std::optional<std::string> &folderId, bool overwrite,
                                   const ApiRequest &request)
{
    const auto targetCollection = findCollectionById(collectionId);
    std::vector<ApiRequestPtr> *targetList = requestListOf(collections, targetCollection, folderId);
    if (!targetList)
        return;
    ApiRequestPtr saved;
    if (overwrite) {
        for (const auto &existing : *targetList) {
            if (existing->name == request.name) {
                saved = existing;
                break;
            }
        }
    }
    if (saved) {
        // The overwritten request keeps its own id and name.
        saved->method = request.method;
        saved->url = request.url;
        saved->body = request.body;
        saved->headers = request.headers;
    } else {
        saved = cloneRequest(request, request.name);
        targetList->push_back(saved);
    }
    activeCollection = targetCollection;
    activeRequest = saved;
    startSave();
    notifyListeners();
}

ApiRequestPtr AppState::cloneRequest(const ApiRequest &request, const std::string &name)
{
    return std::make_shared<ApiRequest>(newMicrosecondId(), name, request.method, request.url,
                                        request.headers, request.body);
}

// --- Headers of the active request ------------------------------------------------------------

void AppState::addHeader(const std::string &name, const std::string &value)
{
    if (!activeRequest)
        return;
    activeRequest->headers.set(name, value);
    startSave();
    notifyListeners();
}

void AppState::removeHeader(const std::string &name)
{
    if (!activeRequest)
        return;
    // An absent name changes nothing, yet still saves and notifies.
    activeRequest->headers.erase(name);
    startSave();
    notifyListeners();
}

} // namespace ostrevan
