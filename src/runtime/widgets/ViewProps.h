#pragma once

#include "theme/AppThemeTokens.h"

#include <QColor>
#include <QLayout>
#include <QPalette>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <optional>

// Readers of the props struct a view node hands its widget, shared by the widget factories.

namespace ostrevan {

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
