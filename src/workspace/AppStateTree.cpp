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

ApiFolderPtr AppState::findFolderById(const std::string &) const { return nullptr; }
ApiRequestPtr AppState::_findRequestById(const std::string &) const { return nullptr; }

ApiRequestPtr AppState::firstRequestInCollection(const ApiCollection &collection)
{
    if (!collection.requests.empty())
        return collection.requests.front();
    return nullptr;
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
