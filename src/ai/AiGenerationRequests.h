#pragma once

#include "ai/AiServiceCopy.h"
#include "common/Json.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ostrevan {

// What a plugin build asks of the AI service.
struct AiBuildRequest
{
    std::string name;
    std::string placementId; // already normalised
    std::string userRequest; // the user's prompt
    std::string buildInstructions;
    Json validationContract; // inferred from the prompt
    Json developerDocs;      // selected for the prompt
    Json targetCandidates;   // every candidate for the prompt, best first
    Json uiContext;          // the whole UI context
    std::set<std::string> secretFieldIds{AiServiceCopy::builderKeyFieldId};
};

// What a plugin repair asks of the AI service.
struct AiRepairRequest
{
    std::string name;
    std::string originalPrompt;
    std::string placementId;
    Json targetCandidates; // every candidate for the original prompt, best first
    Json uiContext;        // only its placements are sent
    Json runtimeError = Json::object();
    Json validationContract; // inferred from the original prompt
    Json developerDocs;      // selected for repairDocsQuery
    std::optional<std::string> userReportedIssue;
    Json consoleEntries = Json::array();
    std::string currentSource;
    std::set<std::string> secretFieldIds{AiServiceCopy::builderKeyFieldId};
};

// The two requests to the AI service: their system texts, their user JSON documents (keys in
// a fixed order) and the payload that carries both. The inventory of the interface goes out
// only as AiServiceCopy makes it.
class AiGenerationRequests
{
public:
    static constexpr const char *model = "gpt-5.5-2026-04-23";
    static constexpr std::size_t buildCandidateCount = 5;
    static constexpr std::size_t repairCandidateCount = 10;
    static constexpr const char *docsIntroduction =
        "Relevant Ostrevan developer docs selected for this request:";

    // The build system text, the trimmed instructions, then the docs excerpt under its
    // introduction; ends with a line break.
    static std::string buildSystemText(std::string_view docsAddress,
                                       std::string_view buildInstructions, const Json &docs);
    // The repair system text (which ends with the introduction of the docs), then the excerpt
    // and a line break.
    static std::string repairSystemText(std::string_view docsAddress, const Json &docs);

    static Json buildUserJson(const AiBuildRequest &request);
    static Json repairUserJson(const AiRepairRequest &request);

    // The text the repair's docs are chosen for: the original prompt, the reported issue, the
    // runtime error's message and the current source, the blank ones left out, one per line.
    static std::string repairDocsQuery(std::string_view originalPrompt,
                                       const std::optional<std::string> &userReportedIssue,
                                       const Json &runtimeError, std::string_view currentSource);

    // {model, input: [system message, user message]}, the user JSON as compact text.
    static Json responsesPayload(const std::string &systemText, const Json &userJson);

    static Json buildRuntimeContract();
    // The build contract without its send workflow and send button.
    static Json repairRuntimeContract();
};

} // namespace ostrevan
