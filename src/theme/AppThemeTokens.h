#pragma once

#include "common/Json.h"

#include <cstdint>
#include <string>

namespace ostrevan {

struct ThemeData;

// The `theme` object of the app definition read into typed values: six colours, a corner
// radius, two text sizes and a font family. Plugins restyle the whole window by rewriting that
// object; the root window turns the tokens into the toolkit's palette and style sheet, and the
// renderer reads what the toolkit does not carry (text size and colour, radii) from ThemeScope.
class AppThemeTokens
{
public:
    // A colour in sRGB: alpha, red, green and blue, 8 bits each.
    struct Color
    {
        std::uint32_t argb = 0xFF000000;

        int alpha() const { return int((argb >> 24) & 0xFF); }
        int red() const { return int((argb >> 16) & 0xFF); }
        int green() const { return int((argb >> 8) & 0xFF); }
        int blue() const { return int(argb & 0xFF); }
        // Relative luminance as WCAG 2 defines it (alpha ignored).
        double luminance() const;
        bool operator==(const Color &) const = default;
    };

    Color primary;
    Color secondary;
    Color background;
    Color surface;
    Color text;
    Color danger;
    double radius = 10;
    double bodySize = 14;
    double headingSize = 20;
    std::string fontFamily = "Roboto";

    bool operator==(const AppThemeTokens &) const = default;

    // Reads a theme map. An empty map gives defaultTheme(); members missing from a non-empty
    // map take their own defaults. A colour that is not hexadecimal text, a size that is not a
    // number, or a group that is not a map throws (JsonTypeError or Failure).
    static AppThemeTokens fromJson(const Json &theme);
    // The tokens for the start-up screens, for an empty or absent theme, and for readers with no
    // scope above them.
    static AppThemeTokens defaultTheme();
    // The tokens of an app definition's `theme` member; an absent member, or one that cannot be
    // read (which is logged), gives defaultTheme(): a broken theme never stops the window.
    static AppThemeTokens forDefinition(const Json &definition);

    // Dark when the background's relative luminance is below 0.5.
    bool darkScheme() const { return background.luminance() < 0.5; }

    // The toolkit theme: palette, font and application style sheet. Defined with the widgets.
    ThemeData toThemeData() const;

    // "#" signs removed and the rest trimmed; six digits are opaque, eight carry alpha first,
    // any other count is read as a plain number ("#fff" is a transparent blue). Throws Failure
    // when the text is not hexadecimal or has more than eight digits.
    static Color hexToColor(const std::string &text);
};

} // namespace ostrevan
