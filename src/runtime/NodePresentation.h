#pragma once

#include "theme/AppThemeTokens.h"
#include "common/Json.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevan {

// How node properties become presentation, shared by every node type.

// A colour from hexadecimal text ("#" signs ignored; six digits opaque, eight with alpha
// first, other lengths read as a plain number); none for no value or text that is no
// hexadecimal number.
std::optional<AppThemeTokens::Color> color(const Json *value);

// The node's corner radius: its `radius`, else `borderRadius` (a number or numeric text); else
// `shape.<themeKey>`, then `shape.radius`, of the `theme` of the renderer's root layout node;
// else 10.
double radius(const Json &node, std::string_view themeKey, const Json &rootLayout);

// The theme's divider colour: the secondary colour at 32 % of its opacity.
AppThemeTokens::Color dividerColor(const AppThemeTokens &theme);

// A text style in the renderer's terms.
struct TextStyle
{
    double fontSize = 14;
    int weight = 400;
    AppThemeTokens::Color color;
    double lineHeight = 1.25;

    bool operator==(const TextStyle &) const = default;
};

// The style of a text node: its `style` map (fontSize, fontWeight, foreground/color), or the
// named styles "heading" and "muted", over the theme's body size and text colour.
TextStyle textStyle(const Json &node, const AppThemeTokens &theme);

// The text a text node shows: the value of its bind, else its `value`, else "". Its `text` key
// is not read.
std::string resolveText(const Json &node,
                         const std::function<std::string(const std::string &)> &readBind);

// The width box of a node that asks for one: its `width` (number or numeric text) within
// `minWidth` (default 180, kept in 80..1000) and `maxWidth` (default 900, kept in
// minWidth..1600); none without a width or when an integer `flex` decides the width.
std::optional<double> withSizing(const Json &node);

// The packaged icon for an icon name (exact case): "add", "check", "delete", "edit", "send",
// "save", "extension", "upload" or "folder"; anything else gives "circle", a filled circle.
std::string icon(const Json *name);

// A member of the node, else the same member of its `style` map (null members count as
// missing).
const Json *nodeOrStyleMember(const Json &node, std::string_view key);
// The number under `key` (node, else style); `fallback` when it is no number.
double nodeOrStyleNumber(const Json &node, std::string_view key, double fallback);
// Whether `key` is the boolean `flag` on the node or in its style.
bool nodeOrStyleFlag(const Json &node, std::string_view key, bool flag);

} // namespace ostrevan
