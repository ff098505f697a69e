#include "uikit/widgets/AppIcons.h"
#include "common/UnwaitedTask.h"
#include "requestviews/RequestTabs.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/ViewProps.h"
#include "requestviews/widgets/RequestViewWidgets.h"
#include "runtime/widgets/ViewWidgetFactory.h"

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

    void showProps(const Json &props)
    {
        node = props.contains("node") ? props.at("node") : Json::object();
        label = QString::fromStdString(lenientText(props, "label"));
        plus = lenientFlag(props, "plus");
        closable = lenientFlag(props, "closable");
        labelWidth = px(props, "labelWidth", 114);
        radius = px(props, "radius", 10);
        fill = colorProp(props, "fill").value_or(palette().color(QPalette::Base));
        border = colorProp(props, "border").value_or(palette().color(QPalette::Mid));
        foreground = colorProp(props, "foreground").value_or(palette().color(QPalette::Text));
        const QString name = QString::fromStdString(lenientText(props, "objectName"));
        if (objectName() != name)
            setObjectName(name);
        setToolTip(plus ? QString() : label);
        setFixedSize(px(props, "width", 136), px(props, "height", 38));
        setEnabled(lenientFlag(props, "enabled", true));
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

class TabButtonWidgets : public ViewWidgetFactory
{
public:
    explicit TabButtonWidgets(RequestTabs &tabs) : tabs(tabs) {}

    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *button = new TabButton(context.state, tabs);
        button->showProps(view.props.json());
        return button;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<TabButton *>(widget)->showProps(view.props.json());
    }

private:
    RequestTabs &tabs;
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

    QWidget *content;
    QHBoxLayout *line;
};

class TabStripWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *strip = new TabStrip;
        update(strip, view, context);
        return strip;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *strip = static_cast<TabStrip *>(widget);
        strip->setFixedHeight(px(view.props.json(), "height", 48));
        strip->line->setSpacing(px(view.props.json(), "gap", 6));
    }
    QWidget *childParent(QWidget *widget) const override
    {
        return static_cast<TabStrip *>(widget)->content;
    }
    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        auto *strip = static_cast<TabStrip *>(widget);
        clearLayout(strip->line);
        for (const HostedChild &child : children)
            strip->line->addWidget(child.widget, 0, Qt::AlignVCenter);
        strip->line->addStretch(1);
    }
};

} // namespace

void registerRequestTabsWidgets(ViewWidgetRegistry &registry, RequestTabs &tabs)
{
    registry.add("tabButton", std::make_shared<TabButtonWidgets>(tabs));
    registry.add("requestTabsStrip", std::make_shared<TabStripWidgets>());
}

} // namespace ostrevan
