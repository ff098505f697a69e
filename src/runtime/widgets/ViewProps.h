#pragma once

#include "common/Json.h"
#include "theme/AppThemeTokens.h"

#include <QColor>
#include <QLayout>
#include <QPalette>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <optional>

// Readers of the resolved properties a view node hands its widget (its props struct, or the
// map of a kind that keeps JsonProps), shared by the widget factories.

namespace ostrevan {

// A length in whole pixels, `fallback` when the property is missing or not a number.
inline int px(const Json &props, const char *key, double fallback = 0)
{
    const Json *value = findMember(props, key);
    return int(std::lround(value && value->is_number() ? value->get<double>() : fallback));
}

// A length in whole pixels.
inline int px(double length)
{
    return int(std::lround(length));
}

// A props colour as the toolkit's; none stays none.
inline QColor qColor(AppThemeTokens::Color color)
{
    return QColor::fromRgba(QRgb(color.argb));
}
inline std::optional<QColor> qColor(const std::optional<AppThemeTokens::Color> &color)
{
    return color ? std::optional<QColor>(qColor(*color)) : std::nullopt;
}

// A colour stored as its 32-bit ARGB number; none when missing or not a number.
inline std::optional<QColor> colorProp(const Json &props, const char *key)
{
    const Json *value = findMember(props, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return QColor::fromRgba(QRgb(value->get<std::uint32_t>()));
}

// Takes every item out of `layout`; the widgets stay with their parent.
inline void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0))
        delete item;
}

// A text button's caption in `colour`, the colour of its icon: the window's palette draws button
// captions white, for buttons filled with the primary colour, which a text button is not.
inline void showCaptionInColour(QWidget *button, const QColor &colour)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
}

} // namespace ostrevan
