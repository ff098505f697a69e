#pragma once

#include <string>
#include <string_view>

namespace ostrevan {

// The user's words for where a generated plugin shows its UI, mapped to the placement ids of
// the interface.
class AiPlacements
{
public:
    // The placement id for a known word ("Left Side bar" -> "pluginList"), compared in lower
    // case with everything but a-z and 0-9 left out; any other text comes back trimmed with its
    // case kept.
    static std::string normalizePlacementId(std::string_view text);
};

} // namespace ostrevan
