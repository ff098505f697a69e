#include "ai/AiPluginAnswer.h"

#include "ai/GeneratedPluginSource.h"
#include "common/Failure.h"
#include "common/Json.h"
#include "common/JsonRead.h"
#include "common/Text.h"

#include <optional>

namespace ostrevan {
namespace {

std::string outputTexts(const Json &output)
{
    std::string joined;
    for (const Json &item : output) {
        if (!item.is_object())
            continue;
        const Json *content = findMember(item, "content");
        if (!content || !content->is_array())
            continue;
        for (const Json &part : *content) {
            if (part.is_object())
                joined += textOr(part, "text", {});
        }
    }
    return joined;
}

} // namespace

const char *AiPluginAnswer::operationName(AiGenerationKind kind)
{
    return kind == AiGenerationKind::Build ? "plugin build" : "plugin repair";
}

std::string AiPluginAnswer::answerText(std::string_view body)
{
    const Json parsed = parseJson(body);
    if (!parsed.is_object())
        return std::string(body);
    std::string text = textOr(parsed, "output_text", {});
    if (trimmedView(text).empty()) {
        if (const Json *output = findMember(parsed, "output"); output && output->is_array())
            text = outputTexts(*output);
    }
    return text;
}

std::string AiPluginAnswer::pluginSource(AiGenerationKind kind, std::string_view body,
                                         std::string_view placementId, std::string_view name)
{
    const bool build = kind == AiGenerationKind::Build;
    const std::string text = answerText(body);
    if (trimmedView(text).empty())
        throw Failure(build ? "OpenAI returned empty plugin source."
                            : "OpenAI returned empty repaired plugin source.");
    const std::string unfenced = GeneratedPluginSource::stripMarkdownCodeFence(trimmedText(text));
    std::string source =
        GeneratedPluginSource::sanitizeGeneratedPluginSource(unfenced, placementId, name);
    if (source.find("module.exports") == std::string::npos)
        throw Failure(build ? "OpenAI returned invalid plugin source."
                            : "OpenAI returned invalid repaired plugin source.");
    return source;
}

} // namespace ostrevan
