#pragma once

#include "common/Json.h"
#include "theme/AppThemeTokens.h"

#include <optional>
#include <string>

// The props of the request tab strip and its buttons, filled by the request tabs and shown by
// their widgets.

namespace ostrevan {

// "tabButton": a rounded box with its label cut with an ellipsis and, when closable, a close
// part at its right end; the new-tab button shows the add icon instead.
struct TabButtonProps
{
    std::string label = "Tab";
    // The new-tab button.
    bool plus = false;
    bool closable = false;
    double width = 136;
    // The room the label is cut to.
    double labelWidth = 114;
    double height = 38;
    double radius = 10;
    // Unset: the palette's base, mid and text colours.
    std::optional<AppThemeTokens::Color> fill = std::nullopt;
    std::optional<AppThemeTokens::Color> border = std::nullopt;
    std::optional<AppThemeTokens::Color> foreground = std::nullopt;
    bool enabled = true;
    std::string objectName = {};
    // The node as drawn, which the button hands to the request tabs with each tap.
    Json node = Json::object();

    bool operator==(const TabButtonProps &) const = default;
};

// "requestTabsStrip": one line of tab buttons that scrolls sideways.
struct RequestTabsStripProps
{
    double height = 48;
    double gap = 6;

    bool operator==(const RequestTabsStripProps &) const = default;
};

} // namespace ostrevan
