#include "common/UnwaitedTask.h"
#include "requestviews/RequestTabs.h"
#include "requestviews/RequestTabsProps.h"
#include "requestviews/widgets/RequestViewWidgets.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "uikit/widgets/AppIcons.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

// The widget side of the request tab strip and its tab buttons. A button paints itself (a
// rounded box, its label cut with an ellipsis, the add icon or a close part) and hands its taps
// to the renderer's request tabs with the node of the build that drew it.

namespace ostrevan {
namespace {

constexpr int closePartWidth = 34;
constexpr int labelInset = 12;

class TabButton : public QWidget
{
public:
    TabButton(RuntimeRendererState &state, RequestTabs &tabs) : state(state), tabs(tabs)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

    void apply(const TabButtonProps &props)
    {
        node = props.node;
        label = QString::fromStdString(props.label);
        plus = props.plus;
        closable = props.closable;
        labelWidth = px(props.labelWidth);
        radius = px(props.radius);
        fill = qColor(props.fill).value_or(palette().color(QPalette::Base));
        border = qColor(props.border).value_or(palette().color(QPalette::Mid));
        foreground = qColor(props.foreground).value_or(palette().color(QPalette::Text));
        const QString name = QString::fromStdString(props.objectName);
        if (objectName() != name)
            setObjectName(name);
        setToolTip(plus ? QString() : label);
        setFixedSize(px(props.width), px(props.height));
        setEnabled(props.enabled);
        update();
    }

    // The close part at the right end, or an empty rectangle.
    QRect closePart() const
    {
        return closable ? QRect(width() - closePartWidth, 0, closePartWidth, height()) : QRect();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.fillPath(box, fill);
        painter.setPen(QPen(border, 1));
        painter.drawPath(box);
        if (!isEnabled())
            painter.setOpacity(0.5);
        if (plus) {
            const Json icon = "add";
            const QRect area((width() - 38) / 2, (height() - 38) / 2, 38, 38);
            runtimeIcon(&icon).paint(&painter, area.adjusted(9, 9, -9, -9));
            return;
        }
        const QRect textArea(labelInset, 0, labelWidth, height());
        painter.setPen(foreground);
        painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         fontMetrics().elidedText(label, Qt::ElideRight, labelWidth));
        if (closable) {
            const QRect part = closePart();
            const QRect iconBox(part.center().x() - 8, part.center().y() - 8, 16, 16);
            appIcon("close", foreground, 16).paint(&painter, iconBox);
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const QPoint at = event->position().toPoint();
        if (event->button() != Qt::LeftButton || !rect().contains(at) || state.isDisposed())
            return;
        if (closePart().contains(at))
            logUnwaited(tabs.tapClosePart(node), "Request tab close");
        else
            logUnwaited(tabs.tapButton(node), "Request tab tap");
    }

private:
    RuntimeRendererState &state;
    RequestTabs &tabs;
    Json node;
    QString label;
    bool plus = false;
    bool closable = false;
    int labelWidth = 114;
    int radius = 10;
    QColor fill;
    QColor border;
    QColor foreground;
};

// One line of buttons that scrolls sideways, stopping at its ends.
class TabStrip : public QScrollArea
{
public:
    TabStrip()
    {
        setObjectName(QStringLiteral("requestTabsPluginStrip"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        content = new QWidget;
        line = new QHBoxLayout(content);
        line->setContentsMargins(0, 0, 0, 0);
        setWidget(content);
        content->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void apply(const RequestTabsStripProps &props)
    {
        setFixedHeight(px(props.height));
        line->setSpacing(px(props.gap));
    }

    QWidget *childParent() const { return content; }
    void placeChildren(const std::vector<HostedChild> &children)
    {
        clearLayout(line);
        for (const HostedChild &child : children)
            line->addWidget(child.widget, 0, Qt::AlignVCenter);
        line->addStretch(1);
    }

private:
    QWidget *content;
    QHBoxLayout *line;
};

} // namespace

void registerRequestTabsWidgets(ViewWidgetRegistry &registry, RequestTabs &tabs)
{
    registry.add("tabButton",
                 std::make_shared<FeatureWidgets<TabButton, RequestTabs, TabButtonProps>>(tabs));
    registry.add("requestTabsStrip",
                 std::make_shared<TypedWidgets<RequestTabsStripProps, TabStrip>>());
}

} // namespace ostrevan
