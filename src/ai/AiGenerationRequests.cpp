#include "ai/AiGenerationRequests.h"

#include "ai/AiDeveloperDocs.h"
#include "ai/AiPromptTexts.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/Text.h"

#include <vector>

namespace ostrevan {
namespace {

const Json &fixedText(const char *key)
{
    const Json *member = findMember(AiPromptTexts::requestTexts(), key);
    if (!member)
        throw Failure(std::string("The AI request texts have no ") + key);
    return *member;
}

Json memberOrEmptyList(const Json &map, const char *key)
{
    const Json *member = findMember(map, key);
    return member ? *member : Json::array();
}

} // namespace

std::string AiGenerationRequests::buildSystemText(std::string_view docsAddress,
                                                  std::string_view buildInstructions,
                                                  const Json &docs)
{
    return AiPromptTexts::buildSystemText(docsAddress) + trimmedText(buildInstructions) + "\n\n" +
           docsIntroduction + "\n" + AiDeveloperDocs::developerDocsExcerptForAi(docs) + "\n";
}

std::string AiGenerationRequests::repairSystemText(std::string_view docsAddress, const Json &docs)
{
    return AiPromptTexts::repairSystemText(docsAddress) +
           AiDeveloperDocs::developerDocsExcerptForAi(docs) + "\n";
}

Json AiGenerationRequests::buildRuntimeContract()
{
    return fixedText("buildRuntimeContract");
}

Json AiGenerationRequests::repairRuntimeContract()
{
    const Json &build = fixedText("buildRuntimeContract");
    Json contract = Json::object();
    for (const char *key : {"pluginFormat", "renderEntryPoint", "commandEntryPoint", "state",
                            "modalAction", "sampleDataRule"})
        contract[key] = build.at(key);
    return contract;
}

Json AiGenerationRequests::buildUserJson(const AiBuildRequest &request)
{
    Json user = Json::object();
    user["task"] = fixedText("buildTask");
    user["name"] = request.name;
    user["placementId"] = request.placementId;
    user["userRequest"] = request.userRequest;
    user["editableBuildInstructions"] = request.buildInstructions;
    user["inferredValidationContract"] = request.validationContract;
    user["relevantDeveloperDocs"] = request.developerDocs;
    user["targetCandidates"] = AiServiceCopy::ofCandidates(
        request.targetCandidates, buildCandidateCount, request.secretFieldIds);
    user["currentUiContext"] = AiServiceCopy::of(request.uiContext, request.secretFieldIds);
    user["runtimeContract"] = buildRuntimeContract();
    user["outputContract"] = fixedText("outputContract");
    return user;
}

Json AiGenerationRequests::repairUserJson(const AiRepairRequest &request)
{
    Json context = Json::object();
    context["targetCandidates"] = AiServiceCopy::ofCandidates(
        request.targetCandidates, repairCandidateCount, request.secretFieldIds);
    context["placements"] = AiServiceCopy::of(memberOrEmptyList(request.uiContext, "placements"));
    const Json *canonical = findMember(request.uiContext, "canonicalPlacements");
    context["canonicalPlacements"] = canonical ? AiServiceCopy::of(*canonical) : Json::object();

    Json user = Json::object();
    user["task"] = fixedText("repairTask");
    user["name"] = request.name;
    user["originalPrompt"] = request.originalPrompt;
    user["placementId"] = request.placementId;
    user["currentUiContext"] = std::move(context);
    user["runtimeContract"] = repairRuntimeContract();
    user["runtimeError"] = request.runtimeError;
    user["inferredValidationContract"] = request.validationContract;
    user["relevantDeveloperDocs"] = request.developerDocs;
    user["userReportedIssue"] =
        request.userReportedIssue ? Json(*request.userReportedIssue) : Json(nullptr);
    user["aiPluginConsole"] =
        request.consoleEntries.is_null() ? Json::array() : request.consoleEntries;
    user["currentSource"] = request.currentSource;
    user["repairRules"] = fixedText("repairRules");
    return user;
}

std::string
AiGenerationRequests::repairDocsQuery(std::string_view originalPrompt,
                                      const std::optional<std::string> &userReportedIssue,
                                      const Json &runtimeError, std::string_view currentSource)
{
    const std::vector<std::string> parts = {
        std::string(originalPrompt), userReportedIssue.value_or(std::string()),
        valueTextOrEmpty(findMember(runtimeError, "message")), std::string(currentSource)};
    std::string query;
    for (const std::string &part : parts) {
        if (trimmedView(part).empty())
            continue;
        if (!query.empty())
            query += '\n';
        query += part;
    }
    return query;
}

Json AiGenerationRequests::responsesPayload(const std::string &systemText, const Json &userJson)
{
    return Json{{"model", model},
                {"input", Json::array({Json{{"role", "system"}, {"content", systemText}},
                                       Json{{"role", "user"}, {"content", dumpJson(userJson)}}})}};
}

} // namespace ostrevan
