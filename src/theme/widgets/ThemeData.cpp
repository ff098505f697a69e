#include "theme/widgets/ThemeData.h"

#include "theme/AppThemeTokens.h"

#include <QApplication>

namespace ostrevan {
namespace {

QColor qColor(const AppThemeTokens::Color &color)
{
    return QColor::fromRgba(color.argb);
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QString css(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace

ThemeData AppThemeTokens::toThemeData() const
{
    ThemeData data;
    data.dark = darkScheme();
    const QColor white(Qt::white);
    const QColor primaryColor = qColor(primary);
    const QColor secondaryColor = qColor(secondary);
    const QColor backgroundColor = qColor(background);
    const QColor surfaceColor = qColor(surface);
    const QColor textColor = qColor(text);
    const QColor dangerColor = qColor(danger);

    QPalette &palette = data.palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, backgroundColor);
        palette.setColor(group, QPalette::WindowText, textColor);
        palette.setColor(group, QPalette::Base, surfaceColor);
        palette.setColor(group, QPalette::AlternateBase, backgroundColor);
        palette.setColor(group, QPalette::Text, textColor);
        palette.setColor(group, QPalette::PlaceholderText, withAlpha(textColor, 0.6));
        palette.setColor(group, QPalette::Button, primaryColor);
        palette.setColor(group, QPalette::ButtonText, white);
        palette.setColor(group, QPalette::Highlight, primaryColor);
        palette.setColor(group, QPalette::HighlightedText, white);
        palette.setColor(group, QPalette::Link, primaryColor);
        palette.setColor(group, QPalette::BrightText, dangerColor);
        palette.setColor(group, QPalette::ToolTipBase, surfaceColor);
        palette.setColor(group, QPalette::ToolTipText, textColor);
    }
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role,
                         withAlpha(palette.color(QPalette::Active, role), 0.38));

    data.font = QApplication::font();
    data.font.setFamily(QString::fromStdString(fontFamily));

    data.divider = withAlpha(secondaryColor, 0.32);
    data.switchThumbSelected = secondaryColor;
    data.switchTrackSelected = withAlpha(secondaryColor, 0.42);

    const QString r = QString::number(radius);
    data.styleSheet =
        QStringLiteral(
            "#runtimeAppBar { background-color: %1; }\n"
            "#runtimeAppBar QLabel, #runtimeAppBar QToolButton { color: %2; background: "
            "transparent; }\n"
            "QFrame[card=\"true\"] { background-color: %3; border: none; border-radius: %4px; }\n"
            "QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox { border: 1px solid %5; "
            "border-radius: %4px; padding: 4px; }\n"
            "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, "
            "QSpinBox:focus { border: 1.4px solid %6; }\n"
            "QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { color: %7; }\n"
            // The transparent border keeps a button's size when the focus ring appears in it.
            "QPushButton { background-color: %1; color: %2; border: 2px solid transparent; "
            "border-radius: %4px; padding: 4px 12px; }\n"
            "QPushButton:disabled { background-color: %8; }\n"
            // Keyboard focus must be visible on every button, also on the primary colour.
            "QPushButton:focus { border: 2px solid %9; }\n"
            "QToolButton:focus { border: 2px solid %9; border-radius: 6px; }\n"
            "#runtimeAppBar QToolButton:focus { border: 2px solid %2; }\n")
            .arg(css(primaryColor), css(white), css(surfaceColor), r,
                 css(withAlpha(textColor, 0.38)), css(secondaryColor), css(data.divider),
                 css(withAlpha(primaryColor, 0.38)), css(textColor));
    return data;
}

void ThemeData::applyToApplication() const
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    if (QApplication::palette() != palette)
        QApplication::setPalette(palette);
    if (QApplication::font() != font)
        QApplication::setFont(font);
    if (application->styleSheet() != styleSheet)
        application->setStyleSheet(styleSheet);
}

} // namespace ostrevan
