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

ApiFolderPtr folderFromJson(const Json &json, int depth);

// The folders of `object`'s list member, which lie at `depth`.
std::vector<ApiFolderPtr> foldersAt(const Json &object, std::string_view key,
                                    std::string_view where, int depth)
{
    const Json &list = readArray(object, key, where);
    if (!list.empty() && depth > maxFolderDepth)
        throw JsonTypeError(std::string(where) + "." + std::string(key) +
                            ": folders are nested too deeply (more than " +
                            std::to_string(maxFolderDepth) + " levels)");
    std::vector<ApiFolderPtr> folders;
    folders.reserve(list.size());
    for (const Json &element : list)
        folders.push_back(folderFromJson(element, depth));
    return folders;
}

ApiFolderPtr folderFromJson(const Json &json, int depth)
{
    constexpr std::string_view where = "ApiFolder";
    requireObject(json, where);
    auto id = readOptionalText(json, "id", where);
    auto name = readText(json, "name", "Folder", where);
    auto folders = foldersAt(json, "folders", where, depth + 1);
    auto requests = requestsFromJson(json, "requests", where);
    return std::make_shared<ApiFolder>(id ? std::move(*id) : newMicrosecondId(), std::move(name),
                                       std::move(folders), std::move(requests));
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
    const Json &list = readArray(object, key, where);
    std::vector<ApiRequestPtr> requests;
    requests.reserve(list.size());
    for (const Json &element : list)
        requests.push_back(ApiRequest::fromJson(element));
    return requests;
}

std::vector<ApiFolderPtr> foldersFromJson(const Json &object, std::string_view key,
                                          std::string_view where)
{
    return foldersAt(object, key, where, 1);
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
    return folderFromJson(json, 1);
}

Json ApiFolder::toJson() const
{
    return Json{{"id", id},
                {"name", name},
                {"folders", foldersToJson(folders)},
                {"requests", requestsToJson(requests)}};
}

} // namespace ostrevan
