#include "common/JsonRead.h"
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
};

class TextWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *label = new TextLabel;
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        update(label, view, context);
        return label;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *label = static_cast<QLabel *>(widget);
        const Json &props = view.props;
        QFont font = label->font();
        font.setPixelSize(std::max(1, int(std::lround(numberOr(props, "fontSize", 14)))));
        font.setWeight(lenientInteger(props, "weight", 400) >= 700 ? QFont::Bold : QFont::Normal);
        label->setFont(font);
        QPalette palette = label->palette();
        const Json *color = findMember(props, "color");
        if (color && color->is_number())
            palette.setColor(QPalette::WindowText,
                             QColor::fromRgba(QRgb(color->get<std::uint32_t>())));
        label->setPalette(palette);
        label->setContentsMargins(0, int(std::lround(numberOr(props, "marginTop", 0))), 0,
                                  int(std::lround(numberOr(props, "marginBottom", 0))));
        label->setTextInteractionFlags(lenientFlag(props, "selectable")
                                           ? Qt::TextSelectableByMouse |
                                                 Qt::TextSelectableByKeyboard
                                           : Qt::NoTextInteraction);
        label->setText(QString::fromStdString(lenientText(props, "text")));
    }
};

} // namespace

void registerDisplayWidgets(ViewWidgetRegistry &registry)
{
    registry.add("text", std::make_shared<TextWidgets>());
}

} // namespace ostrevan
