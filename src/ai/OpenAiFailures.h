#pragma once

#include "ai/OpenAiExchange.h"
#include "common/Json.h"

#include <string>
#include <string_view>

namespace ostrevan {

// How a failed answer of the AI service reads: its error map, whether it is a quota problem and
// the one-line message the user sees.
class OpenAiFailures
{
public:
    // The body's `error` object when the body is a JSON object holding one; else the whole body
    // when it is a JSON object; else an empty map.
    static Json openAiErrorMap(const OpenAiResponse &response);

    // True when the error map's code or type names "insufficient_quota", or its message speaks
    // of a quota, billing or a usage limit.
    static bool isOpenAiQuotaLimit(const OpenAiResponse &response);

    // "OpenAI <operation> failed: HTTP <status>", then, joined by " | ", the error's message,
    // "type=", "code=", "retry-after=<n>s", the hint for a 429 and, when the error has no
    // message, the body (cut after 500 characters with "...").
    static std::string openAiFailureMessage(const OpenAiResponse &response,
                                            std::string_view operation);

    static constexpr const char *quotaHint =
        "This looks like a quota, billing, or usage-limit problem. A different key only helps if "
        "it belongs to an account with available API credits and limits.";
    static constexpr const char *rateLimitHint =
        "This looks like a rate limit. Wait briefly and try again, or reduce request frequency.";
};

} // namespace ostrevan
