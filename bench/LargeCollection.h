#pragma once

#include "common/Json.h"

#include <string>

// A collection of `folders` folders holding `requestsPerFolder` requests each, in the saved
// JSON form (ids "folder-<n>" and "request-<n>"), for benchmarks over a large workspace.
inline ostrevan::Json largeCollectionJson(const std::string &id, int folders,
                                          int requestsPerFolder)
{
    using ostrevan::Json;
    Json folderList = Json::array();
    for (int f = 0; f < folders; ++f) {
        Json requests = Json::array();
        for (int r = 0; r < requestsPerFolder; ++r) {
            const std::string requestId = std::to_string(f * requestsPerFolder + r);
            requests.push_back({{"id", "request-" + requestId},
                                {"name", "Request " + requestId},
                                {"method", r % 2 ? "POST" : "GET"},
                                {"url", "https://api.example.test/v1/items/" + requestId},
                                {"headers", {{"Accept", "application/json"}}},
                                {"body", r % 2 ? R"({"count":3})" : ""}});
        }
        folderList.push_back({{"id", "folder-" + std::to_string(f)},
                              {"name", "Folder " + std::to_string(f)},
                              {"folders", Json::array()},
                              {"requests", std::move(requests)}});
    }
    return {{"id", id},
            {"name", "Large"},
            {"requests", Json::array()},
            {"folders", std::move(folderList)}};
}
