#pragma once

#include "common/SharedText.h"
#include "workspace/ApiRequest.h"

#include <cstdint>
#include <optional>

namespace ostrevan {

// The last HTTP response; no status code until a response has arrived.
class ApiResponse
{
public:
    ApiResponse() = default;
    ApiResponse(std::optional<std::int64_t> statusCode, HeaderMap headers, SharedText body);

    static ApiResponse empty() { return {}; }
    // Throws JsonTypeError for a member of the wrong type (a status code that is not an integer).
    static ApiResponse fromJson(const Json &json);
    Json toJson() const;

    std::optional<std::int64_t> statusCode;
    HeaderMap headers;
    // Shared by every copy of the response: the workspace's, the views', the save's.
    SharedText body;
};

} // namespace ostrevan
