#pragma once

#include "workspace/ApiRequest.h"

#include <vector>

namespace ostrevan {

class ApiFolder;
using ApiFolderPtr = std::shared_ptr<ApiFolder>;

// A folder inside a collection; folders nest to any depth. Sub-folders come before requests.
class ApiFolder
{
public:
    ApiFolder() = default;
    ApiFolder(std::string id, std::string name, std::vector<ApiFolderPtr> folders,
              std::vector<ApiRequestPtr> requests);

    // Throws JsonTypeError for a member of the wrong type anywhere inside; nothing is built then.
    static ApiFolderPtr fromJson(const Json &json);
    Json toJson() const;

    std::string id;
    std::string name;
    std::vector<ApiFolderPtr> folders;
    std::vector<ApiRequestPtr> requests;
};

// Reads a list member whose elements are request or folder objects.
std::vector<ApiRequestPtr> requestsFromJson(const Json &object, std::string_view key,
                                            std::string_view where);
std::vector<ApiFolderPtr> foldersFromJson(const Json &object, std::string_view key,
                                          std::string_view where);
Json requestsToJson(const std::vector<ApiRequestPtr> &requests);
Json foldersToJson(const std::vector<ApiFolderPtr> &folders);

} // namespace ostrevan
