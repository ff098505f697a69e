#pragma once

#include "ai/OpenAiExchange.h"
#include "common/Json.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace ostrevan {

// What the calls to the AI service wait for, and how they wait between attempts. Tests shorten
// the waits and record the pauses instead of sleeping; the messages always name the production
// limits.
struct OpenAiService
{
    // The service's address; empty: OpenAiServiceAddress::inForce().
    std::string baseUrl;
    // One attempt of a Responses call, response body included.
    std::chrono::milliseconds responsesAttempt{180'000};
    // A transcription: its response head, each next piece of its body, the whole exchange.
    std::chrono::milliseconds transcriptionHead{120'000};
    std::chrono::milliseconds transcriptionBodyPiece{60'000};
    std::chrono::milliseconds transcriptionWhole{600'000};
    // The pause between two attempts; empty: a timer on the event loop.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> pause;

    // baseUrl, else the address in force.
    std::string address() const;
};

// The service settings in force: the production ones unless a test installed others.
const OpenAiService &openAiService();
// Installs `replacement` (nullptr restores the production settings). The caller keeps ownership
// and keeps it alive while installed.
void setOpenAiService(const OpenAiService *replacement);

// The Responses endpoint of the AI service, with its bounded retry.
class OpenAiClient
{
public:
    static constexpr const char *responsesPath = "/v1/responses";
    static constexpr const char *timeoutMessage =
        "OpenAI plugin builder timed out after 3 minutes. The request may still be too large or "
        "the selected model may be too slow for interactive generation.";
    static constexpr int maxAttempts = 3;

    // POSTs `payload` as JSON with the key as a bearer token, each attempt on a client of its
    // own. A 429 that is not a quota problem is tried again after openAiRetryDelay, a time-out
    // after 1 and then 3 seconds, three attempts in all; any other answer is the result,
    // whatever its status, and any other failure ends the call at once. Fails with
    // timeoutMessage after the third time-out.
    static QCoro::Task<OpenAiResponse> postOpenAiResponsesWithRetry(std::string apiKey,
                                                                    Json payload);
    static QCoro::Task<OpenAiResponse>
    postOpenAiResponsesWithRetry(std::string apiKey, Json payload, OpenAiService service);

    // The wait after a 429 answer to attempt `attempt` (from 0): the first of "retry-after",
    // "x-ratelimit-reset-requests" and "x-ratelimit-reset-tokens" as whole seconds above 0, or
    // as an HTTP date from 0 to 20 seconds ahead of `nowMicros`, at most 20 seconds; otherwise
    // 1 second after attempt 0 and 3 seconds after later ones.
    static std::chrono::milliseconds openAiRetryDelay(const OpenAiResponse &response, int attempt,
                                                      std::int64_t nowMicros);
    static std::chrono::milliseconds openAiRetryDelay(const OpenAiResponse &response, int attempt);

    // The wait before the next attempt after a time-out of attempt `attempt`.
    static std::chrono::milliseconds timeoutRetryDelay(int attempt);

    // Pauses as `service` says.
    static QCoro::Task<> pauseFor(const OpenAiService &service, std::chrono::milliseconds wait);
};

} // namespace ostrevan
