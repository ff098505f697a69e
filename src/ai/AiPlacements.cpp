#include "ai/AiPlacements.h"

#include "ai/AiText.h"
#include "common/Text.h"

#include <array>

namespace ostrevan {
namespace {

struct Synonym
{
    std::string_view key;
    std::string_view placementId;
};

constexpr std::array<Synonym, 24> synonyms = {{
    {"left", "pluginList"},
    {"leftpanel", "pluginList"},
    {"leftsidebar", "pluginList"},
    {"sidebar", "pluginList"},
    {"pluginlist", "pluginList"},
    {"plugins", "pluginList"},
    {"requestlist", "pluginList"},
    {"collections", "pluginList"},
    {"right", "rightPanel"},
    {"rightpanel", "rightPanel"},
    {"rightsidebar", "rightPanel"},
    {"response", "rightPanel"},
    {"responseviewer", "rightPanel"},
    {"debug", "rightPanel"},
    {"debugconsole", "rightPanel"},
    {"main", "mainPanel"},
    {"mainpanel", "mainPanel"},
    {"body", "mainPanel"},
    {"center", "mainPanel"},
    {"request", "mainPanel"},
    {"requestbody", "mainPanel"},
    {"editor", "mainPanel"},
    {"footer", "footer"},
    {"bottom", "footer"},
}};

std::string synonymKey(std::string_view text)
{
    std::string key;
    for (const char c : lowerCaseText(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key += c;
    }
    return key;
}

} // namespace

std::string AiPlacements::normalizePlacementId(std::string_view text)
{
    std::string trimmed = trimmedText(text);
    if (trimmed.empty())
        return trimmed;
    const std::string key = synonymKey(trimmed);
    for (const Synonym &synonym : synonyms) {
        if (synonym.key == key)
            return std::string(synonym.placementId);
    }
    return trimmed;
}

} // namespace ostrevan
