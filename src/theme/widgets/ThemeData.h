#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace ostrevan {

// The toolkit theme made from the theme tokens (AppThemeTokens::toThemeData): a palette for
// every standard control, the font family, and an application style sheet for what a palette
// cannot say (corner radii, the app bar, cards, focused input borders, raised buttons).
struct ThemeData
{
    bool dark = false;
    QPalette palette;
    QFont font;
    QString styleSheet;
    // Colours of controls that the renderer draws itself.
    QColor divider;
    QColor switchThumbSelected;
    QColor switchTrackSelected;

    // Installs the theme for the whole application; an unchanged theme is not applied again,
    // since a new style sheet re-polishes every widget.
    void applyToApplication() const;
};

} // namespace ostrevan
