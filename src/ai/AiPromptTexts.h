#pragma once

#include "common/Json.h"

#include <string>
#include <string_view>

namespace ostrevan {

// The fixed texts that the AI plugin builder sends: the system texts of a build and of a
// repair, the default build instructions, and the fixed members of the two user JSON documents.
// They ship as packaged assets under "ai/" (read once); the texts hold the developer-docs
// address as a placeholder, which these calls fill in.
class AiPromptTexts
{
public:
    // Where the address stands in the shipped texts.
    static constexpr std::string_view docsAddressPlaceholder = "@DEVELOPER_DOCS_URL@";

    // 19 lines, each followed by a line break.
    static std::string buildSystemText(std::string_view docsAddress);
    // 102 lines, each followed by a line break; the last introduces the docs excerpt.
    static std::string repairSystemText(std::string_view docsAddress);
    // One line followed by a line break.
    static std::string defaultBuildInstructions(std::string_view docsAddress);

    // The asset's text with the placeholder left in, for tests of the shipped shape.
    static const std::string &shippedText(std::string_view assetKey);

    // The fixed members of the user JSON documents (asset "ai/request_texts.json"): `buildTask`,
    // `repairTask`, `buildRuntimeContract`, `outputContract`, `repairRules`.
    static const Json &requestTexts();

    static constexpr std::string_view buildSystemAsset = "ai/build_system_text.txt";
    static constexpr std::string_view repairSystemAsset = "ai/repair_system_text.txt";
    static constexpr std::string_view buildInstructionsAsset = "ai/default_build_instructions.txt";
    static constexpr std::string_view requestTextsAsset = "ai/request_texts.json";
};

} // namespace ostrevan
