#include "workspace/ApiCollection.h"

#include "common/Clock.h"

#include <cstdint>

namespace ostrevan {
namespace {

// Only the UI thread makes collection ids.
std::uint64_t collectionIdCounter = 0;

} // namespace

std::string newCollectionId()
{
    ++collectionIdCounter;
    return "collection-" + std::to_string(epochMicros()) + "-" +
           std::to_string(collectionIdCounter);
}

ApiCollection::ApiCollection(std::string id, std::string name, std::vector<ApiRequestPtr> requests,
                             std::vector<ApiFolderPtr> folders)
    : id(std::move(id)), name(std::move(name)), requests(std::move(requests)),
      folders(std::move(folders))
{
}

std::shared_ptr<ApiCollection> ApiCollection::empty()
{
    return std::make_shared<ApiCollection>(newCollectionId(), "My Collection",
                                           std::vector<ApiRequestPtr>{ApiRequest::empty()},
                                           std::vector<ApiFolderPtr>{});
}

std::shared_ptr<ApiCollection> ApiCollection::fromJson(const Json &json)
{
    constexpr std::string_view where = "ApiCollection";
    requireObject(json, where);
    auto id = readOptionalText(json, "id", where);
    auto name = readText(json, "name", "Collection", where);
    auto requests = requestsFromJson(json, "requests", where);
    auto folders = foldersFromJson(json, "folders", where);
    // The id is made last so a conversion that fails uses up no counter value.
    return std::make_shared<ApiCollection>(id ? std::move(*id) : newCollectionId(),
                                           std::move(name), std::move(requests),
                                           std::move(folders));
}

Json ApiCollection::toJson() const
{
    return Json{{"id", id},
                {"name", name},
                {"requests", requestsToJson(requests)},
                {"folders", foldersToJson(folders)}};
}

} // namespace ostrevan
