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
    void setTexts(const QString &type, const QString &label)
    {
        typeText = type;
        labelText = label;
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

class PlaceholderWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *placeholder = new PlaceholderWidget;
        update(placeholder, view, context);
        return placeholder;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<PlaceholderWidget *>(widget)->setTexts(
            QString::fromStdString(lenientText(view.props, "type")),
            QString::fromStdString(lenientText(view.props, "label")));
    }
};

class UnknownTypeWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        update(label, view, context);
        return label;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *label = static_cast<QLabel *>(widget);
        label->setMargin(int(lenientInteger(view.props, "padding", 8)));
        label->setText(QString::fromStdString(lenientText(view.props, "text")));
    }
};

} // namespace

void registerPlaceholderWidgets(ViewWidgetRegistry &registry)
{
    registry.add("placeholder", std::make_shared<PlaceholderWidgets>());
    registry.add("unknownType", std::make_shared<UnknownTypeWidgets>());
}

} // namespace ostrevan
