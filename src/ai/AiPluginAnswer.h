#pragma once

#include <string>
#include <string_view>

namespace ostrevan {

enum class AiGenerationKind
{
    Build,
    Repair
};

// Reading the AI service's successful answer to a build or repair request: the answer text, and
// from it the cleaned plugin source. (A status outside 2xx is the client's failure.)
class AiPluginAnswer
{
public:
    // "plugin build" or "plugin repair", as failure messages name the operation.
    static const char *operationName(AiGenerationKind kind);

    // The answer text of a response body: its `output_text`, else the texts of the content parts
    // of its `output` messages joined without separators; for JSON that is not an object, the
    // body itself. Throws Failure with the JSON reader's message for a body that is not JSON.
    static std::string answerText(std::string_view body);

    // The installable source of the answer: trimmed, without a fence, cleaned for the placement
    // and the plugin name. Throws Failure when the answer is empty or holds no module.
    static std::string pluginSource(AiGenerationKind kind, std::string_view body,
                                    std::string_view placementId, std::string_view name);
};

} // namespace ostrevan
