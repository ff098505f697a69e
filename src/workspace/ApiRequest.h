#pragma once

#include "common/Json.h"
#include "common/SharedText.h"
#include "workspace/HeaderMap.h"

#include <memory>
#include <string>

namespace ostrevan {

// Reads a header map; every value must be text. Missing or null gives an empty map.
HeaderMap headersFromJson(const Json &object, std::string_view key, std::string_view where);
Json headersToJson(const HeaderMap &headers);

// A saved or edited HTTP request. Method, URL and headers are free text here; they are
// validated only when the request is sent.
class ApiRequest
{
public:
    ApiRequest() = default;
    ApiRequest(std::string id, std::string name, std::string method, std::string url,
               HeaderMap headers, SharedText body);

    // "New Request", GET on the sample URL, with an id from the clock in milliseconds.
    static std::shared_ptr<ApiRequest> empty();
    // Throws JsonTypeError for a member of the wrong type; nothing is built then.
    static std::shared_ptr<ApiRequest> fromJson(const Json &json);

    Json toJson() const;
    // The same id and values, with a header map of its own.
    std::shared_ptr<ApiRequest> copy() const;

    std::string id;
    std::string name;
    std::string method = "GET";
    std::string url;
    HeaderMap headers;
    // Shared by every copy of the request (its tabs, the send, the save) until it is edited.
    SharedText body;
};

using ApiRequestPtr = std::shared_ptr<ApiRequest>;

// The URL that a new request starts with.
inline constexpr const char *kSampleRequestUrl = "https://jsonplaceholder.typicode.com/posts/1";

} // namespace ostrevan
