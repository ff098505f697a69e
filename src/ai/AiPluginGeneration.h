#pragma once

#include "ai/AiGenerationRequests.h"
#include "common/Json.h"

#include <QCoroTask>

#include <optional>
#include <string>

namespace ostrevan {

// The build and repair requests to the AI service, from the user's words to an installable
// source: the request is assembled (contract, docs, the interface's inventory as AiServiceCopy
// masks it), posted through the client with its retry, and the answer read and cleaned. Every
// failure is thrown with the message the calling flow shows: the failure message of an answer
// outside 2xx (naming "plugin build" or "plugin repair"), the client's time-out message, the
// JSON reader's error, or one of the "OpenAI returned ..." messages.
class AiPluginGeneration
{
public:
    AiPluginGeneration() = delete;

    // A build request for `userRequest`: the contract inferred against the UI context's target
    // registry and the developer docs selected for the prompt. `targetCandidates`: the candidates
    // for the prompt, best first (only the first few are sent).
    static AiBuildRequest buildRequest(std::string name, std::string placementId,
                                       std::string userRequest, std::string buildInstructions,
                                       Json uiContext, Json targetCandidates);

    // A repair request: the docs selected for the original prompt, the reported issue, the
    // error's message and the current source; the contract inferred from the original prompt
    // alone. `targetCandidates`: the candidates for the original prompt, best first.
    static AiRepairRequest repairRequest(std::string name, std::string placementId,
                                         std::string originalPrompt, Json runtimeError,
                                         std::string currentSource,
                                         std::optional<std::string> userReportedIssue,
                                         Json consoleEntries, Json uiContext,
                                         Json targetCandidates);

    // The cleaned source of a new plugin. `docsAddress` is quoted by the system text.
    static QCoro::Task<std::string> buildPluginSourceWithAi(std::string apiKey,
                                                            AiBuildRequest request,
                                                            std::string docsAddress);
    // The cleaned, corrected source.
    static QCoro::Task<std::string> repairPluginSourceWithAi(std::string apiKey,
                                                             AiRepairRequest request,
                                                             std::string docsAddress);
};

} // namespace ostrevan
