#include "runtime/ViewKindProps.h"
#include "runtime/widgets/BoxWidget.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "uikit/widgets/FlowLayout.h"

#include <QBoxLayout>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

// The widget side of rows, wrapping rows, columns, panels, cards, dividers, spacers, empty boxes
// and frames.

namespace ostrevan {
namespace {

// The width a child is given: an expanding slot takes its share, else a slot width or the
// child's own width box fixes it, else the child keeps its own limits.
void applyWidth(QWidget *child, const HostedChild &placed)
{
    std::optional<double> width;
    if (placed.slot.fit != ViewSlot::Fit::Expanded)
        width = placed.slot.width ? placed.slot.width : placed.width;
    if (width) {
        child->setFixedWidth(int(std::lround(std::max(*width, 0.0))));
    } else {
        child->setMinimumWidth(0);
        child->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

// A container whose children go into one box layout, followed by a stretch so that they sit
// at the start and keep their natural size along the layout.
class BoxContainer : public BoxWidget
{
public:
    explicit BoxContainer(QBoxLayout::Direction direction)
    {
        box = new QBoxLayout(direction, this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }

    QBoxLayout *box;
    Qt::Alignment childAlignment;

    void place(const std::vector<HostedChild> &children, bool row)
    {
        clearLayout(box);
        for (const HostedChild &child : children) {
            applyWidth(child.widget, child);
            int stretch = 0;
            if (row) {
                QSizePolicy policy = child.widget->sizePolicy();
                if (child.slot.fit == ViewSlot::Fit::Expanded) {
                    policy.setHorizontalPolicy(QSizePolicy::Expanding);
                    stretch = std::max(child.slot.flex, 1);
                } else {
                    policy.setHorizontalPolicy(QSizePolicy::Maximum);
                }
                child.widget->setSizePolicy(policy);
            }
            box->addWidget(child.widget, stretch, childAlignment);
        }
        box->addStretch(0);
    }

    void realign()
    {
        for (int i = 0; i < box->count(); ++i) {
            if (QWidget *widget = box->itemAt(i)->widget())
                box->setAlignment(widget, childAlignment);
        }
    }
};

void decorate(BoxWidget *widget, QLayout *layout, const std::optional<RowDecoration> &decoration)
{
    if (!decoration) {
        layout->setContentsMargins(0, 0, 0, 0);
        widget->setLook({});
        return;
    }
    const int x = px(decoration->paddingX);
    const int y = px(decoration->paddingY);
    layout->setContentsMargins(x, y, x, y);
    BoxWidget::Look look;
    look.fill = qColor(decoration->background);
    look.lineColor = qColor(decoration->borderColor);
    look.topLine = decoration->borderTop;
    look.bottomLine = decoration->borderBottom;
    widget->setLook(look);
    // The lines sit inside the padding box, like a border would.
    if (look.lineColor)
        layout->setContentsMargins(x, y + (look.topLine ? 1 : 0), x, y + (look.bottomLine ? 1 : 0));
}

// Children in a line, at the start, centred or stretched across the row's height.
class RowWidget : public BoxContainer
{
public:
    RowWidget() : BoxContainer(QBoxLayout::LeftToRight) {}

    void apply(const RowProps &props)
    {
        box->setSpacing(px(props.gap));
        childAlignment = props.align == RowProps::Align::Stretch  ? Qt::Alignment()
                         : props.align == RowProps::Align::Center ? Qt::AlignVCenter
                                                                  : Qt::AlignTop;
        realign();
        decorate(this, box, props.decoration);
        if (props.fill)
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    void placeChildren(const std::vector<HostedChild> &children) { place(children, true); }
};

class WrapWidget : public BoxWidget
{
public:
    WrapWidget() { flow = new FlowLayout(this); }

    void apply(const WrapProps &props)
    {
        flow->setGaps(px(props.gap), px(props.lineGap));
        decorate(this, flow, props.decoration);
    }
    void placeChildren(const std::vector<HostedChild> &children)
    {
        clearLayout(flow);
        for (const HostedChild &child : children) {
            applyWidth(child.widget, child);
            flow->addWidget(child.widget);
        }
    }

private:
    FlowLayout *flow;
};

class ColumnWidget : public BoxContainer
{
public:
    ColumnWidget() : BoxContainer(QBoxLayout::TopToBottom) {}

    void apply(const ColumnProps &props) { box->setSpacing(px(props.gap)); }
    void placeChildren(const std::vector<HostedChild> &children) { place(children, false); }
};

// A column in a vertical scroll area; the main panel's is a rounded card inset by its outer
// padding.
class PanelWidget : public QWidget
{
public:
    PanelWidget()
    {
        outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        frame = new BoxWidget;
        outer->addWidget(frame);
        auto *frameLayout = new QVBoxLayout(frame);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The frame paints the panel; the scroll area and its content stay see-through.
        scroll->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        content = new QWidget;
        content->setObjectName(QStringLiteral("runtimePanelContent"));
        column = new QVBoxLayout(content);
        scroll->setWidget(content);
        // setWidget() makes the content paint its background; the frame does it here.
        content->setAutoFillBackground(false);
        frameLayout->addWidget(scroll);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }

    QVBoxLayout *outer;
    BoxWidget *frame;
    QScrollArea *scroll;
    QWidget *content;
    QVBoxLayout *column;
    int bottomSpace = 0;
    bool hasChildren = false;

    // A panel without children asks for no height: as a scroll area it would otherwise ask for
    // the scroll area's own, an empty gap in its column. Where its parent gives it a height (a
    // panel of the window's row), it still fills it.
    QSize sizeHint() const override { return emptyHeight(QWidget::sizeHint()); }
    QSize minimumSizeHint() const override { return emptyHeight(QWidget::minimumSizeHint()); }
    void setHasChildren(bool has)
    {
        if (has == hasChildren)
            return;
        hasChildren = has;
        updateGeometry();
    }

private:
    QSize emptyHeight(QSize hint) const
    {
        if (!hasChildren)
            hint.setHeight(0);
        return hint;
    }
};

// How a panel shows its props; its children go into the scrolling content.
class PanelView : public PanelWidget
{
public:
    void apply(const PanelProps &props)
    {
        const int margin = props.card ? px(props.outerPadding) : 0;
        outer->setContentsMargins(margin, margin, margin, margin);
        BoxWidget::Look look;
        look.fill = qColor(props.background);
        look.radius = props.card ? px(props.radius) : 0;
        frame->setLook(look);
        const int padding = px(props.padding);
        column->setContentsMargins(padding, padding, padding, padding);
        column->setSpacing(px(props.gap));
        const int space = px(props.bottomSpace);
        if (space != bottomSpace) {
            bottomSpace = space;
            // The trailing space is part of the placed children.
            std::vector<HostedChild> children;
            for (int i = 0; i < column->count(); ++i) {
                if (QWidget *child = column->itemAt(i)->widget())
                    children.push_back({child, {}, {}});
            }
            placeWidgets(children, false);
        }
    }

    QWidget *childParent() const { return content; }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        placeWidgets(children, true);
        setHasChildren(!children.empty());
    }

private:
    void placeWidgets(const std::vector<HostedChild> &children, bool sized)
    {
        clearLayout(column);
        for (const HostedChild &child : children) {
            if (sized)
                applyWidth(child.widget, child);
            column->addWidget(child.widget);
        }
        if (bottomSpace > 0)
            column->addSpacing(bottomSpace);
        column->addStretch(1);
    }
};

class CardWidget : public BoxContainer
{
public:
    CardWidget() : BoxContainer(QBoxLayout::TopToBottom) {}

    void apply(const CardProps &props)
    {
        const int padding = px(props.padding);
        box->setContentsMargins(padding, padding, padding, padding);
        box->setSpacing(px(props.gap));
        BoxWidget::Look look;
        look.fill = qColor(props.background);
        look.radius = px(props.radius);
        setLook(look);
    }
    void placeChildren(const std::vector<HostedChild> &children) { place(children, false); }
};

class DividerWidget : public QFrame
{
public:
    DividerWidget()
    {
        setFrameShape(QFrame::HLine);
        setFrameShadow(QFrame::Plain);
        setFixedHeight(16);
    }
    void apply(const NoProps &) {}
};

class SpacerWidget : public QWidget
{
public:
    void apply(const SpacerProps &props) { setFixedHeight(std::max(px(props.height), 0)); }
};

class EmptyWidget : public QWidget
{
public:
    EmptyWidget() { setFixedSize(0, 0); }
    void apply(const NoProps &) {}
};

// One child, unchanged: a target drawn inside another target.
class FrameWidget : public QWidget
{
public:
    FrameWidget()
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    void apply(const NoProps &) {}
    void placeChildren(const std::vector<HostedChild> &children)
    {
        clearLayout(layout());
        for (const HostedChild &child : children)
            layout()->addWidget(child.widget);
    }
};

} // namespace

void registerLayoutWidgets(ViewWidgetRegistry &registry)
{
    registry.add("row", std::make_shared<TypedWidgets<RowProps, RowWidget>>());
    registry.add("wrap", std::make_shared<TypedWidgets<WrapProps, WrapWidget>>());
    registry.add("column", std::make_shared<TypedWidgets<ColumnProps, ColumnWidget>>());
    registry.add("panel", std::make_shared<TypedWidgets<PanelProps, PanelView>>());
    registry.add("card", std::make_shared<TypedWidgets<CardProps, CardWidget>>());
    registry.add("divider", std::make_shared<TypedWidgets<NoProps, DividerWidget>>());
    registry.add("spacer", std::make_shared<TypedWidgets<SpacerProps, SpacerWidget>>());
    registry.add("empty", std::make_shared<TypedWidgets<NoProps, EmptyWidget>>());
    registry.add("frame", std::make_shared<TypedWidgets<NoProps, FrameWidget>>());
}

} // namespace ostrevan
