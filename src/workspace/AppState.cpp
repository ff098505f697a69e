#include "workspace/AppState.h"

#include "common/DebugLog.h"
#include "common/Failure.h"

namespace ostrevan {
namespace {

// Runs a save that nobody waits for, so its failure still reaches the log.
QCoro::Task<> logUnwaitedSave(QCoro::Task<> save)
{
    try {
        co_await std::move(save);
    } catch (const std::exception &error) {
        debugPrint("App state save failed: " + failureText(error));
    }
}

bool isBlank(const std::string &text)
{
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

} // namespace

void AppState::notifyListeners()
{
    Q_EMIT changed();
}

void AppState::startSave()
{
    logUnwaitedSave(save());
}

void AppState::setLoading(bool value)
{
    loading = value;
    notifyListeners();
}

void AppState::replaceActiveRequest(const ApiRequest &request)
{
    if (!activeRequest)
        return;
    activeRequest->name = request.name;
    activeRequest->method = request.method;
    activeRequest->url = request.url;
    activeRequest->headers = request.headers;
    activeRequest->body = request.body;
    startSave();
    notifyListeners();
}

void AppState::updateActiveRequestField(const std::string &field, const std::string &value)
{
    if (!activeRequest)
        return;
    if (field == "name")
        activeRequest->name = value;
    else if (field == "method")
        activeRequest->method = value;
    else if (field == "url")
        activeRequest->url = value;
    else if (field == "body")
        activeRequest->body = value;
    startSave();
    notifyListeners();
}

void AppState::addCollectionFromJson(const Json &json)
{
    auto collection = ApiCollection::fromJson(json);
    const bool taken = findCollectionById(collection->id) != nullptr;
    if (isBlank(collection->id) || taken)
        collection->id = newCollectionId();
    collections.push_back(collection);
    activeCollection = collection;
    activeRequest = firstRequestInCollection(*collection);
    startSave();
    notifyListeners();
}

Json AppState::toJson() const
{
    Json collectionsJson = Json::array();
    for (const auto &collection : collections)
        collectionsJson.push_back(collection->toJson());
    return Json{{"collections", std::move(collectionsJson)},
                {"activeCollectionId", activeCollection ? Json(activeCollection->id) : Json()},
                {"activeRequest", activeRequest ? activeRequest->toJson() : Json()},
                {"response", response.toJson()},
                {"loading", loading},
                {"pluginData", pluginData}};
}

} // namespace ostrevan
