#pragma once

#include "theme/AppThemeTokens.h"

#include <optional>
#include <string>

// The props of the body and headers editors' own pieces, filled by the editors and shown by
// their widgets.

namespace ostrevan {

// "editorButton": a flat text button with an icon, its caption in the icon's colour.
struct EditorButtonProps
{
    std::string text = {};
    // "json" for the JSON icon, else the name of a runtime icon.
    std::string icon = {};
    // What a press asks the editors for ("body.json", ...).
    std::string action = {};
    // Unset: black.
    std::optional<AppThemeTokens::Color> color = std::nullopt;

    bool operator==(const EditorButtonProps &) const = default;
};

} // namespace ostrevan
