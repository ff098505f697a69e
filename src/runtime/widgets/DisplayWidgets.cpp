#include "runtime/ViewKindProps.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QLabel>

#include <cmath>

// The widget side of text and selectable text.

namespace ostrevan {
namespace {

// A wrapping label whose natural width is its text on one line: it wraps only when its slot is
// narrower (a plain wrapping label guesses a narrow width of its own).
class TextLabel : public QLabel
{
public:
    TextLabel()
    {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
    }

    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const QFontMetrics metrics(font());
        int width = 0;
        for (const QString &line : text().split(QLatin1Char('\n')))
            width = std::max(width, metrics.horizontalAdvance(line));
        width = std::min(width + 2 + margins.left() + margins.right(), 4096);
        return QSize(width, heightForWidth(width));
    }

    void apply(const TextProps &props)
    {
        QFont shown = font();
        shown.setPixelSize(std::max(1, px(props.style.fontSize)));
        shown.setWeight(props.style.weight >= 700 ? QFont::Bold : QFont::Normal);
        setFont(shown);
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, qColor(props.style.color));
        setPalette(colours);
        setContentsMargins(0, px(props.marginTop), 0, px(props.marginBottom));
        setTextInteractionFlags(props.selectable
                                    ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                    : Qt::NoTextInteraction);
        setText(QString::fromStdString(props.text));
    }
};

} // namespace

void registerDisplayWidgets(ViewWidgetRegistry &registry)
{
    registry.add("text", std::make_shared<TypedWidgets<TextProps, TextLabel>>());
}

} // namespace ostrevan
