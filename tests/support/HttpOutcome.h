#pragma once

#include "http/HttpLayer.h"

#include <optional>
#include <string>

namespace ostrevan::testing {

// The end of one performHttpRequest: the response, or the failure's message.
struct HttpOutcome
{
    std::optional<ReceivedResponse> response;
    std::string error;

    // Runs the request to its end on a nested event loop.
    static HttpOutcome of(ApiRequest request, HttpLimits limits = {});
};

} // namespace ostrevan::testing
