#include "workspace/ApiFolder.h"

#include "common/Ids.h"

namespace ostrevan {

ApiFolder::ApiFolder(std::string id, std::string name, std::vector<ApiFolderPtr> folders,
                     std::vector<ApiRequestPtr> requests)
    : id(std::move(id)), name(std::move(name)), folders(std::move(folders)),
      requests(std::move(requests))
{
}

namespace {

template <typename Item>
std::vector<std::shared_ptr<Item>> listFromJson(const Json &object, std::string_view key,
                                                std::string_view where)
{
    const Json list = readArray(object, key, where);
    std::vector<std::shared_ptr<Item>> items;
    items.reserve(list.size());
    for (const Json &element : list)
        items.push_back(Item::fromJson(element));
    return items;
}

template <typename Item>
Json listToJson(const std::vector<std::shared_ptr<Item>> &items)
{
    Json list = Json::array();
    for (const auto &item : items)
        list.push_back(item->toJson());
    return list;
}

} // namespace

std::vector<ApiRequestPtr> requestsFromJson(const Json &object, std::string_view key,
                                            std::string_view where)
{
    return listFromJson<ApiRequest>(object, key, where);
}

std::vector<ApiFolderPtr> foldersFromJson(const Json &object, std::string_view key,
                                          std::string_view where)
{
    return listFromJson<ApiFolder>(object, key, where);
}

Json requestsToJson(const std::vector<ApiRequestPtr> &requests)
{
    return listToJson(requests);
}

Json foldersToJson(const std::vector<ApiFolderPtr> &folders)
{
    return listToJson(folders);
}

ApiFolderPtr ApiFolder::fromJson(const Json &json)
{
    constexpr std::string_view where = "ApiFolder";
    requireObject(json, where);
    auto id = readOptionalText(json, "id", where);
    auto name = readText(json, "name", "Folder", where);
    auto folders = foldersFromJson(json, "folders", where);
    auto requests = requestsFromJson(json, "requests", where);
    return std::make_shared<ApiFolder>(id ? std::move(*id) : newMicrosecondId(), std::move(name),
                                       std::move(folders), std::move(requests));
}

Json ApiFolder::toJson() const
{
    return Json{{"id", id},
                {"name", name},
                {"folders", foldersToJson(folders)},
                {"requests", requestsToJson(requests)}};
}

} // namespace ostrevan
