#include "theme/AppThemeTokens.h"

#include "common/DebugLog.h"
#include "common/Failure.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace ostrevan {
namespace {

constexpr std::string_view where = "theme";

double channelLuminance(int value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Json group(const Json &theme, std::string_view key)
{
    const Json *member = findMember(theme, key);
    if (!member || member->is_null())
        return Json::object();
    if (!member->is_object())
        throw JsonTypeError("theme." + std::string(key) + " must be a map, not " +
                            jsonTypeName(*member));
    return *member;
}

AppThemeTokens::Color colorMember(const Json &colors, std::string_view key,
                                  const std::string &fallback)
{
    return AppThemeTokens::hexToColor(readText(colors, key, fallback, "theme.colors"));
}

double sizeMember(const Json &object, std::string_view key, double fallback,
                  std::string_view groupName)
{
    const Json *member = findMember(object, key);
    if (!member || member->is_null())
        return fallback;
    if (!member->is_number())
        throw JsonTypeError("theme." + std::string(groupName) + "." + std::string(key) +
                            " must be a number, not " + jsonTypeName(*member));
    return member->get<double>();
}

} // namespace

double AppThemeTokens::Color::luminance() const
{
    return 0.2126 * channelLuminance(red()) + 0.7152 * channelLuminance(green()) +
           0.0722 * channelLuminance(blue());
}

AppThemeTokens AppThemeTokens::defaultTheme()
{
    AppThemeTokens tokens;
    tokens.primary = {0xFF3F51B5};
    tokens.secondary = {0xFF536DFE};
    tokens.background = {0xFFF4F5F7};
    tokens.surface = {0xFFFFFFFF};
    tokens.text = {0xFF111827};
    tokens.danger = {0xFFF44336};
    return tokens;
}

AppThemeTokens AppThemeTokens::fromJson(const Json &theme)
{
    requireObject(theme, where);
    if (theme.empty())
        return defaultTheme();
    const Json colors = group(theme, "colors");
    const Json typography = group(theme, "typography");
    const Json shape = group(theme, "shape");

    AppThemeTokens tokens;
    tokens.primary = colorMember(colors, "primary", "#4f46e5");
    const std::string primaryText = readText(colors, "primary", "#4f46e5", "theme.colors");
    tokens.secondary = colorMember(colors, "secondary", primaryText);
    tokens.background = colorMember(colors, "background", "#f4f5f7");
    tokens.surface = colorMember(colors, "surface", "#ffffff");
    tokens.text = colorMember(colors, "text", "#111827");
    tokens.danger = colorMember(colors, "danger", "#ef4444");
    tokens.radius = sizeMember(shape, "radius", 10, "shape");
    tokens.bodySize = sizeMember(typography, "bodySize", 14, "typography");
    tokens.headingSize = sizeMember(typography, "headingSize", 20, "typography");
    tokens.fontFamily = readText(typography, "fontFamily", "Roboto", "theme.typography");
    return tokens;
}

AppThemeTokens AppThemeTokens::forDefinition(const Json &definition)
{
    const Json *theme = findMember(definition, "theme");
    if (!theme || theme->is_null())
        return defaultTheme();
    try {
        return fromJson(*theme);
    } catch (const std::exception &error) {
        debugPrint("THEME UNREADABLE using the default theme: " + failureText(error));
        return defaultTheme();
    }
}

AppThemeTokens::Color AppThemeTokens::hexToColor(const std::string &text)
{
    QString digits = QString::fromStdString(text).remove(u'#').trimmed();
    if (digits.size() == 6)
        digits.prepend(QStringLiteral("FF"));
    // More than eight digits would not fit the four channels: such a colour is refused rather
    // than cut to its low bits.
    const bool allHex = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        const char16_t u = c.toLower().unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
    });
    if (!allHex || digits.size() > 8)
        throw Failure("Invalid colour \"" + text + "\": expected hexadecimal digits");
    return Color{digits.toUInt(nullptr, 16)};
}

} // namespace ostrevan
