#include "runtime/ViewKindProps.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QLabel>
#include <QPainter>

// The widget side of node types that are not drawn yet, and of unknown node types.

namespace ostrevan {
namespace {

// A small outlined box with the node type and the node's label, in muted text.
class PlaceholderWidget : public QWidget
{
public:
    void apply(const PlaceholderProps &props)
    {
        typeText = QString::fromStdString(props.type);
        labelText = QString::fromStdString(props.label);
        updateGeometry();
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int width = metrics.horizontalAdvance(line()) + 2 * padding;
        return QSize(width, metrics.height() + 2 * padding);
    }
    QSize minimumSizeHint() const override
    {
        return QSize(std::min(sizeHint().width(), 48), sizeHint().height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor stroke = palette().color(QPalette::WindowText);
        stroke.setAlphaF(0.35f);
        QPen pen(stroke, 1, Qt::DashLine);
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        QColor text = palette().color(QPalette::WindowText);
        text.setAlphaF(0.65f);
        painter.setPen(text);
        const QRect area = rect().adjusted(padding, 0, -padding, 0);
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font()).elidedText(line(), Qt::ElideRight, area.width()));
    }

private:
    QString line() const
    {
        return labelText.isEmpty() ? typeText : typeText + QStringLiteral(" · ") + labelText;
    }

    static constexpr int padding = 8;
    QString typeText;
    QString labelText;
};

class UnknownTypeLabel : public QLabel
{
public:
    UnknownTypeLabel()
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }
    void apply(const UnknownTypeProps &props)
    {
        setMargin(px(props.padding));
        setText(QString::fromStdString(props.text));
    }
};

} // namespace

void registerPlaceholderWidgets(ViewWidgetRegistry &registry)
{
    registry.add("placeholder",
                 std::make_shared<TypedWidgets<PlaceholderProps, PlaceholderWidget>>());
    registry.add("unknownType",
                 std::make_shared<TypedWidgets<UnknownTypeProps, UnknownTypeLabel>>());
}

} // namespace ostrevan
