#include "actions/CollectionActions.h"

#include "actions/ActionTable.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "workspace/AppState.h"

#include <algorithm>
#include <optional>

namespace ostrevan {
namespace {

// The collection an action names, else the active one; none when there is no such collection.
ApiCollectionPtr collectionOf(const AppState &appState, const Json &action)
{
    const std::optional<std::string> id = presentText(action, "collectionId");
    return id ? appState.findCollectionById(*id) : appState.activeCollection;
}

// How a missing collection is named in a message: its id, or "null" without one.
std::string collectionIdText(const Json &action)
{
    return presentText(action, "collectionId").value_or("null");
}

void createCollection(AppState &appState, const Json &action)
{
    const Json *given = findMember(action, "collection");
    const Json spec = given && given->is_object() ? *given : Json::object();
    std::string id = presentText(spec, "id").value_or(std::string());
    if (trimmedText(id).empty() || appState.findCollectionById(id))
        id = newCollectionId();
    const std::string name = presentText(spec, "name").value_or("Plugin Collection");
    auto collection = std::make_shared<ApiCollection>(
        std::move(id), name, std::vector<ApiRequestPtr>{ApiRequest::empty()},
        std::vector<ApiFolderPtr>{});
    appState.collections.push_back(collection);
    appState.activeCollection = collection;
    appState.activeRequest = AppState::firstRequestInCollection(*collection);
}

void addRequest(AppState &appState, const Json &action)
{
    const ApiCollectionPtr collection = collectionOf(appState, action);
    if (!collection)
        throw Failure("collection.addRequest could not find collection: " +
                      collectionIdText(action));
    // Read before anything changes: a request map that cannot be read fails here.
    const Json *given = findMember(action, "request");
    ApiRequestPtr request =
        given && given->is_object() ? ApiRequest::fromJson(*given) : ApiRequest::empty();
    collection->requests.push_back(request);
    appState.activeCollection = collection;
    appState.activeRequest = std::move(request);
}

void renameCollection(AppState &appState, const Json &action)
{
    const ApiCollectionPtr collection = collectionOf(appState, action);
    if (!collection)
        throw Failure("collection.rename could not find collection: " + collectionIdText(action));
    if (std::optional<std::string> name = presentText(action, "name"))
        collection->name = std::move(*name);
}

void deleteCollection(AppState &appState, const Json &action)
{
    const std::optional<std::string> id = presentText(action, "collectionId");
    if (!id)
        throw Failure("collection.delete requires collectionId");
    auto &collections = appState.collections;
    const auto found = std::find_if(collections.begin(), collections.end(),
                                    [&id](const ApiCollectionPtr &c) { return c && c->id == *id; });
    if (found == collections.end())
        throw Failure("collection.delete could not find collection: " + *id);
    collections.erase(found);
    if (collections.empty())
        collections.push_back(ApiCollection::empty());
    appState.activeCollection = collections.front();
    appState.activeRequest = AppState::firstRequestInCollection(*collections.front());
}

} // namespace

QCoro::Task<> runCollectionAction(RuntimeRendererState &state, Json action)
{
    const std::string named = actionNameFor(ActionReader::Collection, action).value_or("null");
    AppState &appState = state.appState;
    if (named == "collection.create")
        createCollection(appState, action);
    else if (named == "collection.addRequest")
        addRequest(appState, action);
    else if (named == "collection.rename")
        renameCollection(appState, action);
    else if (named == "collection.delete")
        deleteCollection(appState, action);
    else
        throw Failure("Unknown collection action: " + named);
    appState.notifyListeners();
    appState.startSave();
    state.scheduleLocalRefresh();
    co_return;
}

} // namespace ostrevan
