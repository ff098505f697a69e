#pragma once

#include "workspace/ApiRequest.h"

#include <vector>

namespace ostrevan {

class ApiFolder;
using ApiFolderPtr = std::shared_ptr<ApiFolder>;

// How deeply folders may nest: a collection's own folders are at depth 1. The bound keeps every
// walk of the tree shallow and every saved workspace well inside the depth its files are read
// with; no one files requests 200 folders deep.
inline constexpr int maxFolderDepth = 200;

// A folder inside a collection, at most maxFolderDepth deep. Sub-folders come before requests.
class ApiFolder
{
public:
    ApiFolder() = default;
    ApiFolder(std::string id, std::string name, std::vector<ApiFolderPtr> folders,
              std::vector<ApiRequestPtr> requests);

    // Throws JsonTypeError for a member of the wrong type anywhere inside, and for folders nested
    // deeper than maxFolderDepth (counting this folder as depth 1); nothing is built then.
    // Reads in one pass, without copying any part of `json`.
    static ApiFolderPtr fromJson(const Json &json);
    Json toJson() const;

    std::string id;
    std::string name;
    std::vector<ApiFolderPtr> folders;
    std::vector<ApiRequestPtr> requests;
};

// Reads a list member whose elements are request or folder objects; the folders of the list are
// at depth 1.
std::vector<ApiRequestPtr> requestsFromJson(const Json &object, std::string_view key,
                                            std::string_view where);
std::vector<ApiFolderPtr> foldersFromJson(const Json &object, std::string_view key,
                                          std::string_view where);
Json requestsToJson(const std::vector<ApiRequestPtr> &requests);
Json foldersToJson(const std::vector<ApiFolderPtr> &folders);

} // namespace ostrevan
