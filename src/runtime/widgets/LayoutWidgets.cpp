#include "runtime/widgets/BoxWidget.h"
#include "uikit/widgets/FlowLayout.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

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

void decorate(BoxWidget *widget, QLayout *layout, const Json &props)
{
    const Json *decoration = findMember(props, "decoration");
    if (!decoration || !decoration->is_object()) {
        layout->setContentsMargins(0, 0, 0, 0);
        widget->setLook({});
        return;
    }
    const int x = px(*decoration, "paddingX");
    const int y = px(*decoration, "paddingY");
    layout->setContentsMargins(x, y, x, y);
    BoxWidget::Look look;
    look.fill = colorProp(*decoration, "background");
    look.lineColor = colorProp(*decoration, "borderColor");
    look.topLine = lenientFlag(*decoration, "borderTop");
    look.bottomLine = lenientFlag(*decoration, "borderBottom");
    widget->setLook(look);
    // The lines sit inside the padding box, like a border would.
    if (look.lineColor)
        layout->setContentsMargins(x, y + (look.topLine ? 1 : 0), x, y + (look.bottomLine ? 1 : 0));
}

class RowWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *row = new BoxContainer(QBoxLayout::LeftToRight);
        update(row, view, context);
        return row;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *row = static_cast<BoxContainer *>(widget);
        row->box->setSpacing(px(view.props, "gap"));
        const std::string align = lenientText(view.props, "align", "start");
        row->childAlignment = align == "stretch"  ? Qt::Alignment()
                              : align == "center" ? Qt::AlignVCenter
                                                  : Qt::AlignTop;
        row->realign();
        decorate(row, row->box, view.props);
        if (lenientFlag(view.props, "fill"))
            row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        static_cast<BoxContainer *>(widget)->place(children, true);
    }
};

class WrapWidget : public BoxWidget
{
public:
    WrapWidget() { flow = new FlowLayout(this); }
    FlowLayout *flow;
};

class WrapWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *wrap = new WrapWidget;
        update(wrap, view, context);
        return wrap;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *wrap = static_cast<WrapWidget *>(widget);
        wrap->flow->setGaps(px(view.props, "gap"), px(view.props, "lineGap", 8));
        decorate(wrap, wrap->flow, view.props);
    }

    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        auto *wrap = static_cast<WrapWidget *>(widget);
        clearLayout(wrap->flow);
        for (const HostedChild &child : children) {
            applyWidth(child.widget, child);
            wrap->flow->addWidget(child.widget);
        }
    }
};

class ColumnWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *column = new BoxContainer(QBoxLayout::TopToBottom);
        update(column, view, context);
        return column;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<BoxContainer *>(widget)->box->setSpacing(px(view.props, "gap"));
    }

    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        static_cast<BoxContainer *>(widget)->place(children, false);
    }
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

class PanelWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *panel = new PanelWidget;
        update(panel, view, context);
        return panel;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *panel = static_cast<PanelWidget *>(widget);
        const bool card = lenientFlag(view.props, "card");
        const int margin = card ? px(view.props, "outerPadding", 12) : 0;
        panel->outer->setContentsMargins(margin, margin, margin, margin);
        BoxWidget::Look look;
        look.fill = colorProp(view.props, "background");
        look.radius = card ? px(view.props, "radius", 10) : 0;
        panel->frame->setLook(look);
        const int padding = px(view.props, "padding", 12);
        panel->column->setContentsMargins(padding, padding, padding, padding);
        panel->column->setSpacing(px(view.props, "gap"));
        const int bottomSpace = px(view.props, "bottomSpace");
        if (bottomSpace != panel->bottomSpace) {
            panel->bottomSpace = bottomSpace;
            // The trailing space is part of the placed children.
            std::vector<HostedChild> children;
            for (int i = 0; i < panel->column->count(); ++i) {
                if (QWidget *child = panel->column->itemAt(i)->widget())
                    children.push_back({child, {}, {}});
            }
            placeWidgets(panel, children, false);
        }
    }

    QWidget *childParent(QWidget *widget) const override
    {
        return static_cast<PanelWidget *>(widget)->content;
    }

    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        auto *panel = static_cast<PanelWidget *>(widget);
        placeWidgets(panel, children, true);
        panel->setHasChildren(!children.empty());
    }

private:
    static void placeWidgets(PanelWidget *panel, const std::vector<HostedChild> &children,
                             bool sized)
    {
        clearLayout(panel->column);
        for (const HostedChild &child : children) {
            if (sized)
                applyWidth(child.widget, child);
            panel->column->addWidget(child.widget);
        }
        if (panel->bottomSpace > 0)
            panel->column->addSpacing(panel->bottomSpace);
        panel->column->addStretch(1);
    }
};

class CardWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *card = new BoxContainer(QBoxLayout::TopToBottom);
        update(card, view, context);
        return card;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *card = static_cast<BoxContainer *>(widget);
        const int padding = px(view.props, "padding", 12);
        card->box->setContentsMargins(padding, padding, padding, padding);
        card->box->setSpacing(px(view.props, "gap"));
        BoxWidget::Look look;
        look.fill = colorProp(view.props, "background");
        look.radius = px(view.props, "radius", 10);
        card->setLook(look);
    }

    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        static_cast<BoxContainer *>(widget)->place(children, false);
    }
};

class DividerWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &, ViewWidgetContext &) const override
    {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setFixedHeight(16);
        return line;
    }

    void update(QWidget *, const ViewNode &, ViewWidgetContext &) const override {}
};

class SpacerWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *spacer = new QWidget;
        update(spacer, view, context);
        return spacer;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        widget->setFixedHeight(std::max(px(view.props, "height", 12), 0));
    }
};

class EmptyWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &, ViewWidgetContext &) const override
    {
        auto *empty = new QWidget;
        empty->setFixedSize(0, 0);
        return empty;
    }

    void update(QWidget *, const ViewNode &, ViewWidgetContext &) const override {}
};

// One child, unchanged: a target drawn inside another target.
class FrameWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &, ViewWidgetContext &) const override
    {
        auto *frame = new QWidget;
        auto *layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        return frame;
    }

    void update(QWidget *, const ViewNode &, ViewWidgetContext &) const override {}

    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        QLayout *layout = widget->layout();
        clearLayout(layout);
        for (const HostedChild &child : children)
            layout->addWidget(child.widget);
    }
};

} // namespace

void registerLayoutWidgets(ViewWidgetRegistry &registry)
{
    registry.add("row", std::make_shared<RowWidgets>());
    registry.add("wrap", std::make_shared<WrapWidgets>());
    registry.add("column", std::make_shared<ColumnWidgets>());
    registry.add("panel", std::make_shared<PanelWidgets>());
    registry.add("card", std::make_shared<CardWidgets>());
    registry.add("divider", std::make_shared<DividerWidgets>());
    registry.add("spacer", std::make_shared<SpacerWidgets>());
    registry.add("empty", std::make_shared<EmptyWidgets>());
    registry.add("frame", std::make_shared<FrameWidgets>());
}

} // namespace ostrevan
