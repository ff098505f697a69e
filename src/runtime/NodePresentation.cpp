/*
 * Reads colours, radii, text styles, widths and icon names out of a node's JSON. Lookups start at
 * the node and move on to its style map or the theme, and missing or mistyped members mostly end
 * in a default instead of an error. The functions share no state, and the member pointers they
 * hand out point into the node passed in.
 */
#include "runtime/NodePresentation.h"

#include "runtime/RuntimeText.h"

#include <algorithm>
#include <cmath>

namespace ostrevan {

// Text the parser throws on counts as no colour, so a caller can go on to its next key.
std::optional<AppThemeTokens::Color> color(const Json *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    try {
        return AppThemeTokens::hexToColor(valueText(*value));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

double radius(const Json &node, std::string_view themeKey, const Json &rootLayout)
{
    const Json *own = findMember(node, "radius");
    // Only a missing or null radius leads to borderRadius. A radius of "abc" is present but not
    // numeric, so it skips borderRadius and goes on to the theme.
    if (!own || own->is_null())
        own = findMember(node, "borderRadius");
    if (const auto radius = numberOrNumericText(own))
        return *radius;
    const Json *theme = findMember(rootLayout, "theme");
    const Json *shape = theme && theme->is_object() ? findMember(*theme, "shape") : nullptr;
    if (!shape || !shape->is_object())
        return 10;
    if (const auto radius = numberOrNumericText(findMember(*shape, themeKey)))
        return *radius;
    if (const auto radius = numberOrNumericText(findMember(*shape, "radius")))
        return *radius;
    return 10;
}

AppThemeTokens::Color dividerColor(const AppThemeTokens &theme)
{
    AppThemeTokens::Color divider = theme.secondary;
    // Keeps the lower 24 colour bits and replaces the top byte: an alpha of 255 gives 81.6,
    // rounded to 82.
    divider.argb = (divider.argb & 0x00FFFFFFu) |
                   (std::uint32_t(std::lround(divider.alpha() * 0.32)) << 24);
    return divider;
}

// A style map is searched before the node's own colour, and foreground before color in both. The
// theme's text colour is the last resort.
TextStyle textStyle(const Json &node, const AppThemeTokens &theme)
{
    std::optional<AppThemeTokens::Color> nodeColor = color(findMember(node, "foreground"));
    if (!nodeColor)
        nodeColor = color(findMember(node, "color"));
    TextStyle style;
    style.fontSize = theme.bodySize;
    style.color = nodeColor.value_or(theme.text);
    const Json *styleMember = findMember(node, "style");
    if (styleMember && styleMember->is_object()) {
        const Json *size = findMember(*styleMember, "fontSize");
        if (size && size->is_number())
            style.fontSize = size->get<double>();
        if (const Json *weight = findMember(*styleMember, "fontWeight");
            weight && !weight->is_null()) {
            // Compared as text, so the number 700 and the string "700" both match. Any other
            // weight, such as 600, leaves the default of 400.
            const std::string text = valueText(*weight);
            if (text == "700" || text == "bold" || text == "w700")
                style.weight = 700;
        }
        std::optional<AppThemeTokens::Color> picked = color(findMember(*styleMember, "foreground"));
        if (!picked)
            picked = color(findMember(*styleMember, "color"));
        style.color = picked.value_or(nodeColor.value_or(theme.text));
    } else if (styleMember && styleMember->is_string()) {
        const std::string &name = styleMember->get_ref<const std::string &>();
        if (name == "heading") {
            style.fontSize = theme.headingSize;
            style.weight = 700;
            style.lineHeight = 1.2;
        } else if (name == "muted" && !nodeColor) {
            AppThemeTokens::Color muted = theme.text;
            const auto alpha = std::uint32_t(muted.alpha() * 0.65 + 0.5);
            muted.argb = (muted.argb & 0x00FFFFFFu) | (alpha << 24);
            style.color = muted;
        }
    }
    return style;
}

// A bind that is not null decides alone: if it reads as empty, the text is empty and value is not
// consulted.
std::string resolveText(const Json &node,
                         const std::function<std::string(const std::string &)> &readBind)
{
    if (const Json *bind = findMember(node, "bind"); bind && !bind->is_null())
        return readBind(valueText(*bind));
    const Json *value = findMember(node, "value");
    return value && !value->is_null() ? valueText(*value) : std::string();
}

std::optional<double> withSizing(const Json &node)
{
    const Json *flex = findMember(node, "flex");
    if (flex && flex->is_number_integer())
        return std::nullopt;
    const std::optional<double> wanted = numberOrNumericText(findMember(node, "width"));
    if (!wanted)
        return std::nullopt;
    // With no limits set, a width of 100 becomes 180 and 1200 becomes 900. A minWidth of 20 is
    // raised to 80.
    const double lower =
        std::clamp(numberOrNumericText(findMember(node, "minWidth")).value_or(180.0), 80.0, 1000.0);
    // Using lower as the floor keeps the range valid for std::clamp: minWidth 300 with maxWidth
    // 200 gives 300 for both ends.
    const double upper = std::clamp(
        numberOrNumericText(findMember(node, "maxWidth")).value_or(900.0), lower, 1600.0);
    return std::clamp(*wanted, lower, upper);
}

// "done" and "trash" are aliases of "check" and "delete"; the match is case-sensitive.
std::string icon(const Json *name)
{
    if (!name || !name->is_string())
        return "circle";
    const std::string &text = name->get_ref<const std::string &>();
    if (text == "add" || text == "edit" || text == "send" || text == "save" ||
        text == "extension" || text == "upload" || text == "folder")
        return text;
    if (text == "check" || text == "done")
        return "check";
    if (text == "delete" || text == "trash")
        return "delete";
    return "circle";
}

// The pointer is valid only as long as the node is alive and unchanged.
const Json *nodeOrStyleMember(const Json &node, std::string_view key)
{
    if (const Json *own = findMember(node, key); own && !own->is_null())
        return own;
    const Json *style = findMember(node, "style");
    return style && style->is_object() ? findMember(*style, key) : nullptr;
}

// A node member of the wrong type still hides the style's: gap "8" on the node with gap 4 in the
// style gives the fallback.
double nodeOrStyleNumber(const Json &node, std::string_view key, double fallback)
{
    const Json *value = nodeOrStyleMember(node, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

// Here the node does not hide its style. With false on the node and true in the style, asking for
// either flag gives true.
bool nodeOrStyleFlag(const Json &node, std::string_view key, bool flag)
{
    const auto is = [&](const Json *value) {
        return value && value->is_boolean() && value->get<bool>() == flag;
    };
    const Json *style = findMember(node, "style");
    return is(findMember(node, key)) ||
           (style && style->is_object() && is(findMember(*style, key)));
}

} // namespace ostrevan
