/*
 * Assembles the two kinds of AI request and carries them to the service and back. buildRequest and
 * repairRequest gather the inferred contract, the selected docs and the caller's texts into a
 * request struct. The two coroutines take such a struct, render a system text and a user JSON from
 * it, await the post and hand the answer to generatedSourceOf, which turns it into source text. No
 * state is shared between calls, and failures reach the awaiting caller as exceptions.
 */
#include "ai/AiPluginGeneration.h"

#include "ai/AiDeveloperDocs.h"
#include "ai/AiPluginAnswer.h"
#include "ai/AiPluginValidation.h"
#include "ai/OpenAiClient.h"
#include "ai/OpenAiFailures.h"
#include "common/Failure.h"

#include <utility>

namespace ostrevan {
namespace {

// The answer of the service as an installable source, or the failure the user sees.
std::string generatedSourceOf(const OpenAiResponse &response, AiGenerationKind kind,
                              const std::string &placementId, const std::string &name)
{
    // The status is checked before the body is read: an error answer holds no plugin, and parsing
    // it would hide the service's own failure behind a reader error. 200 and 299 both pass, 300
    // does not.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw Failure(OpenAiFailures::openAiFailureMessage(response,
                                                           AiPluginAnswer::operationName(kind)));
    return AiPluginAnswer::pluginSource(kind, response.body, placementId, name);
}

} // namespace

AiBuildRequest AiPluginGeneration::buildRequest(std::string name, std::string placementId,
                                                std::string userRequest,
                                                std::string buildInstructions, Json uiContext,
                                                Json targetCandidates)
{
    AiBuildRequest request;
    // The contract and the docs read userRequest and uiContext, so both must be computed before
    // the moves below empty those parameters.
    request.validationContract =
        AiPluginValidation::inferAiPluginValidationContract(userRequest, uiContext);
    request.developerDocs = AiDeveloperDocs::relevantDeveloperDocsForAi(userRequest);
    request.name = std::move(name);
    request.placementId = std::move(placementId);
    request.userRequest = std::move(userRequest);
    request.buildInstructions = std::move(buildInstructions);
    request.targetCandidates = std::move(targetCandidates);
    request.uiContext = std::move(uiContext);
    return request;
}

AiRepairRequest AiPluginGeneration::repairRequest(std::string name, std::string placementId,
                                                  std::string originalPrompt, Json runtimeError,
                                                  std::string currentSource,
                                                  std::optional<std::string> userReportedIssue,
                                                  Json consoleEntries, Json uiContext,
                                                  Json targetCandidates)
{
    AiRepairRequest request;
    // The docs query reads four of the parameters that are moved further down, so it has to come
    // first.
    request.developerDocs = AiDeveloperDocs::relevantDeveloperDocsForAi(
        AiGenerationRequests::repairDocsQuery(originalPrompt, userReportedIssue, runtimeError,
                                              currentSource));
    request.validationContract =
        AiPluginValidation::inferAiPluginValidationContract(originalPrompt, uiContext);
    request.name = std::move(name);
    request.placementId = std::move(placementId);
    request.originalPrompt = std::move(originalPrompt);
    // An error that is not a map becomes an empty map, and console entries that are not a list
    // become an empty list, so the user JSON has a fixed shape for both.
    request.runtimeError = runtimeError.is_object() ? std::move(runtimeError) : Json::object();
    request.currentSource = std::move(currentSource);
    request.userReportedIssue = std::move(userReportedIssue);
    request.consoleEntries = consoleEntries.is_array() ? std::move(consoleEntries) : Json::array();
    request.targetCandidates = std::move(targetCandidates);
    request.uiContext = std::move(uiContext);
    return request;
}

QCoro::Task<std::string> AiPluginGeneration::buildPluginSourceWithAi(std::string apiKey,
                                                                     AiBuildRequest request,
                                                                     std::string docsAddress)
{
    const std::string systemText = AiGenerationRequests::buildSystemText(
        docsAddress, request.buildInstructions, request.developerDocs);
    Json payload = AiGenerationRequests::responsesPayload(
        systemText, AiGenerationRequests::buildUserJson(request));
    // The request is a by-value parameter and so lives in the coroutine frame while the post is
    // under way; its placement and name are needed again once the answer arrives.
    const OpenAiResponse response =
        co_await OpenAiClient::postOpenAiResponsesWithRetry(std::move(apiKey), std::move(payload));
    co_return generatedSourceOf(response, AiGenerationKind::Build, request.placementId,
                                request.name);
}

QCoro::Task<std::string> AiPluginGeneration::repairPluginSourceWithAi(std::string apiKey,
                                                                      AiRepairRequest request,
                                                                      std::string docsAddress)
{
    // Unlike the build text, this one takes no build instructions, as a repair request is
    // assembled without them.
    const std::string systemText =
        AiGenerationRequests::repairSystemText(docsAddress, request.developerDocs);
    Json payload = AiGenerationRequests::responsesPayload(
        systemText, AiGenerationRequests::repairUserJson(request));
    const OpenAiResponse response =
        co_await OpenAiClient::postOpenAiResponsesWithRetry(std::move(apiKey), std::move(payload));
    co_return generatedSourceOf(response, AiGenerationKind::Repair, request.placementId,
                                request.name);
}

} // namespace ostrevan
