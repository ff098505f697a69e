#pragma once

#include "workspace/ApiFolder.h"

namespace ostrevan {

// "collection-<epoch micros>-<counter>": the counter lives in memory and grows by one before
// each use, so two ids made within one microsecond still differ.
std::string newCollectionId();

// A named collection. Top-level requests come before top-level folders.
class ApiCollection
{
public:
    ApiCollection() = default;
    ApiCollection(std::string id, std::string name, std::vector<ApiRequestPtr> requests,
                  std::vector<ApiFolderPtr> folders);

    // "My Collection" holding one new request.
    static std::shared_ptr<ApiCollection> empty();
    // Throws JsonTypeError for a member of the wrong type anywhere inside; nothing is built then.
    // A fresh collection id is made only when the id is missing or null.
    static std::shared_ptr<ApiCollection> fromJson(const Json &json);
    Json toJson() const;

    std::string id;
    std::string name;
    std::vector<ApiRequestPtr> requests;
    std::vector<ApiFolderPtr> folders;
};

using ApiCollectionPtr = std::shared_ptr<ApiCollection>;

} // namespace ostrevan
