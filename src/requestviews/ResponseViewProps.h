#pragma once

#include "theme/AppThemeTokens.h"

#include <cstdint>
#include <optional>
#include <string>

// The props of the response viewer's pieces, filled by the viewer and shown by its widgets.

namespace ostrevan {

// "responseCard": the rounded column that holds the whole response, at least `height` tall.
struct ResponseCardProps
{
    double height = 360;
    double padding = 12;
    std::optional<AppThemeTokens::Color> background = std::nullopt;
    double radius = 10;

    bool operator==(const ResponseCardProps &) const = default;
};

// "responseTable": a bordered box of two columns, the labels in bold over the two values.
struct ResponseTableProps
{
    std::string leftLabel = {};
    std::string rightLabel = {};
    double fontSize = 13;
    double radius = 8;
    std::optional<AppThemeTokens::Color> border = std::nullopt;

    bool operator==(const ResponseTableProps &) const = default;
};

// "responseBodyText" (long lines scroll sideways) and "responseWrappedText" (wrapped): monospace,
// selectable text that scrolls within `maxHeight`.
struct ResponseTextProps
{
    std::string text = {};
    // Set for the body piece that shows the response's own body, which the widget reads where
    // the viewer keeps it (`text` is then unused); a new revision is a new body.
    std::optional<std::uint64_t> shownBody = std::nullopt;
    double fontSize = 13;
    double maxHeight = 190;
    std::optional<AppThemeTokens::Color> color = std::nullopt;

    bool operator==(const ResponseTextProps &) const = default;
};

// "responseJsonButton": the text button that opens the response as JSON.
struct ResponseJsonButtonProps
{
    std::string text = "JSON";
    std::optional<AppThemeTokens::Color> color = std::nullopt;

    bool operator==(const ResponseJsonButtonProps &) const = default;
};

} // namespace ostrevan
