#include "common/JsonRead.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeText.h"
#include "runtime/ViewKindProps.h"

// Rows, columns, panels, cards, slots, dividers and spacers: the node types that give a layout
// its structure.

namespace ostrevan {
namespace {

// "root" and "appShell" fill the window; "requestTopBar" keeps one centred line; other rows
// wrap unless `wrap` is false, and get padding, a background and border lines when asked.
class RowNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const std::string id = valueTextOrEmpty(node.find("id"));
        if (const NodeType *special = context.pipeline.types().findRowWithId(id))
            return special->build(node, context);
        const Json &members = node.members;
        const bool shell = id == "root" || id == "appShell";
        const bool topBar = id == "requestTopBar";
        const bool wraps = !shell && !topBar && !nodeOrStyleFlag(members, "wrap", false);
        const double gap = nodeOrStyleNumber(members, "gap", 0);

        ViewNode view;
        view.children = context.pipeline.children(node, wraps ? ChildKind::Wrap : ChildKind::Row);
        WrapProps wrap;
        RowProps row;
        if (wraps) {
            view.kind = "wrap";
            wrap.gap = gap;
            if (gap > 0)
                wrap.lineGap = gap;
        } else {
            view.kind = "row";
            row.gap = gap;
            if (shell) {
                row.align = RowProps::Align::Stretch;
            } else {
                const Json *alignment = findMember(members, "align");
                if (!alignment || alignment->is_null())
                    alignment = findMember(members, "crossAxisAlignment");
                if (topBar || (alignment && alignment->is_string() &&
                               alignment->get_ref<const std::string &>() == "center"))
                    row.align = RowProps::Align::Center;
                // Children that ask for no share of the width may still shrink to fit.
                for (ViewNode &child : view.children) {
                    if (child.slot.fit == ViewSlot::Fit::Natural)
                        child.slot.fit = ViewSlot::Fit::Loose;
                }
            }
        }
        if (shell) {
            row.fill = true;
            view.props = row;
            return view;
        }
        const double padding = nodeOrStyleNumber(members, "padding", 0);
        const double paddingX = nodeOrStyleNumber(members, "paddingX", padding);
        const double paddingY = nodeOrStyleNumber(members, "paddingY", padding);
        const auto background = color(nodeOrStyleMember(members, "background"));
        const auto borderColor = color(nodeOrStyleMember(members, "borderColor"));
        if (paddingX != 0 || paddingY != 0 || background || borderColor) {
            const RowDecoration decoration{
                .paddingX = paddingX,
                .paddingY = paddingY,
                .background = background,
                .borderColor = borderColor,
                .borderTop = borderColor && nodeOrStyleFlag(members, "borderTop", true),
                .borderBottom = borderColor && nodeOrStyleFlag(members, "borderBottom", true)};
            wrap.decoration = decoration;
            row.decoration = decoration;
        }
        if (wraps)
            view.props = std::move(wrap);
        else
            view.props = std::move(row);
        return view;
    }
};

ViewNode columnOf(const ShownNode &node, NodeBuildContext &context)
{
    ViewNode view;
    view.kind = "column";
    view.children = context.pipeline.children(node, ChildKind::Column);
    view.props = ColumnProps{.gap = NodePipeline::columnGap(node, view.children.size())};
    return view;
}

class ColumnNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        return columnOf(node, context);
    }
};

// A scrolling column; "mainPanel" is drawn as a card with an outer margin, "rightPanel" takes
// its children from the right panel plugin column and keeps room below its last one.
class PanelNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::string id = valueTextOrEmpty(node.find("id"));
        const bool rightPanel = id == "rightPanel";
        const bool mainPanel = id == "mainPanel";
        const auto &rightPanelChildren = context.pipeline.types().rightPanelChildren;

        ViewNode view;
        view.kind = "panel";
        view.children = rightPanel && rightPanelChildren
                            ? rightPanelChildren(node, context)
                            : context.pipeline.children(node, ChildKind::Column);
        const auto background = color(findMember(members, "background"));
        PanelProps props;
        props.gap = NodePipeline::columnGap(node, view.children.size());
        props.padding = numberOr(members, "padding", props.padding);
        props.bottomSpace = rightPanel ? 96 : 0;
        props.card = mainPanel;
        if (mainPanel) {
            props.background = background.value_or(context.theme.surface);
            props.outerPadding = numberOr(members, "outerPadding", props.outerPadding);
            props.radius = radius(members, "cardRadius", context.rootLayout);
        } else {
            props.background = background.value_or(context.theme.background);
        }
        view.props = props;
        view.width = withSizing(members);
        return view;
    }
};

// Its children, or, without any, a bold heading, a content text and a list of items.
class CardNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        ViewNode view;
        view.kind = "card";
        view.children = context.pipeline.children(node, ChildKind::Column);
        double gap = NodePipeline::columnGap(node, view.children.size());
        if (view.children.empty()) {
            gap = 0;
            const TextStyle base = textStyle(Json::object(), context.theme);
            if (const Json *heading = firstPresentMember(members, {"title", "label", "name"})) {
                TextStyle bold = base;
                bold.weight = 700;
                view.children.push_back(textPiece(valueText(*heading), bold, 0));
            }
            if (const Json *content =
                    firstPresentMember(members, {"content", "body", "text", "value"}))
                view.children.push_back(textPiece(valueText(*content), base, 6));
            if (const Json *items = findMember(members, "items"); items && items->is_array()) {
                for (const Json &item : *items) {
                    if (item.is_object())
                        view.children.push_back(context.pipeline.renderKept(item));
                    else if (!item.is_null())
                        view.children.push_back(textPiece(valueText(item), base, 0));
                }
            }
        }
        const auto background = color(findMember(members, "background"));
        view.props = CardProps{.gap = gap,
                               .padding = numberOr(members, "padding", CardProps{}.padding),
                               .background = background.value_or(context.theme.surface),
                               .radius = radius(members, "cardRadius", context.rootLayout)};
        return view;
    }

private:
    static ViewNode textPiece(std::string text, const TextStyle &style, double marginTop)
    {
        ViewNode piece;
        piece.kind = "text";
        piece.props = TextProps{.text = std::move(text), .style = style, .marginTop = marginTop};
        return piece;
    }
};

// Its children in a column, or nothing at all.
class SlotNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        ViewNode view = columnOf(node, context);
        return view.children.empty() ? ViewNode::emptyBox() : view;
    }
};

class DividerNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &, NodeBuildContext &) const override
    {
        ViewNode view;
        view.kind = "divider";
        return view;
    }
};

class SpacerNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &) const override
    {
        ViewNode view;
        view.kind = "spacer";
        view.props = SpacerProps{.height = numberOr(node.members, "height", SpacerProps{}.height)};
        return view;
    }
};

} // namespace

void registerLayoutNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"row"}, std::make_shared<RowNodeType>());
    registry.add({"column"}, std::make_shared<ColumnNodeType>());
    registry.add({"panel"}, std::make_shared<PanelNodeType>());
    registry.add({"card"}, std::make_shared<CardNodeType>());
    registry.add({"slot"}, std::make_shared<SlotNodeType>());
    registry.add({"divider"}, std::make_shared<DividerNodeType>());
    registry.add({"spacer"}, std::make_shared<SpacerNodeType>());
}

} // namespace ostrevan
