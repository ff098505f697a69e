#include "workspace/AppState.h"

// Tree operations: look-ups, creation, selection, moves and removal.

namespace ostrevan {

ApiCollectionPtr AppState::findCollectionById(const std::string &id) const
{
    for (const auto &collection : collections) {
        if (collection->id == id)
            return collection;
    }
    return nullptr;
}

namespace {

// Folder order: the folder itself, then its sub-folders, each walked the same way.
ApiFolderPtr findFolderIn(const std::vector<ApiFolderPtr> &folders, const std::string &id)
{
    for (const auto &folder : folders) {
        if (folder->id == id)
            return folder;
        if (auto found = findFolderIn(folder->folders, id))
            return found;
    }
    return nullptr;
}

// Request order within folders: a folder's own requests, then its sub-folders.
ApiRequestPtr findRequestIn(const std::vector<ApiFolderPtr> &folders, const std::string *id)
{
    for (const auto &folder : folders) {
        for (const auto &request : folder->requests) {
            if (!id || request->id == *id)
                return request;
        }
        if (auto found = findRequestIn(folder->folders, id))
            return found;
    }
    return nullptr;
}

} // namespace

ApiFolderPtr AppState::findFolderById(const std::string &id) const
{
    for (const auto &collection : collections) {
        if (auto found = findFolderIn(collection->folders, id))
            return found;
    }
    return nullptr;
}

ApiRequestPtr AppState::_findRequestById(const std::string &id) const
{
    for (const auto &collection : collections) {
        for (const auto &request : collection->requests) {
            if (request->id == id)
                return request;
        }
        if (auto found = findRequestIn(collection->folders, &id))
            return found;
    }
    return nullptr;
}

ApiRequestPtr AppState::firstRequestInCollection(const ApiCollection &collection)
{
    if (!collection.requests.empty())
        return collection.requests.front();
    return findRequestIn(collection.folders, nullptr);
}

Json AppState::findRequestLocation(const std::string &) const { return nullptr; }
void AppState::createCollection() {}
void AppState::createCollectionWithName(const std::string &) {}
void AppState::createRequest() {}
void AppState::addFolder(const std::string &, const std::string &,
                         const std::optional<std::string> &)
{
}
void AppState::selectRequest(const std::string &) {}
void AppState::removeFolder(const std::string &) {}
QCoro::Task<bool> AppState::deleteRequest(const std::string &) { co_return false; }
void AppState::moveRequestToTarget(const std::string &, const std::optional<std::string> &,
                                   const std::string &)
{
}
void AppState::saveRequestToTarget(const std::string &, const std::optional<std::string> &, bool,
                                   const ApiRequest &)
{
}
ApiRequestPtr AppState::cloneRequest(const ApiRequest &, const std::string &) { return nullptr; }
void AppState::addHeader(const std::string &, const std::string &) {}
void AppState::removeHeader(const std::string &) {}

} // namespace ostrevan
