#include "runtime/ContainerNodeTypes.h"
#include "common/JsonRead.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RightPanelColumn.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/ViewKindProps.h"

#include <cmath>

// Sections, accordions and tab sets: the node types that group other nodes. The collapsible
// ones keep their open state in the renderer's element states and show their children a few
// at a time.

namespace ostrevan {
namespace {

using ExpanderKind = RuntimeElementStates::ExpanderKind;

bool expandedProperty(const Json &members)
{
    const Json *expanded = findMember(members, "expanded");
    return expanded && expanded->is_boolean() && expanded->get<bool>();
}

// One line per entry: a map's id, targetId and type; "?" for anything else.
std::string childrenSignature(const Json *children)
{
    std::string signature;
    if (!children || !children->is_array())
        return signature;
    bool first = true;
    for (const Json &entry : *children) {
        if (!first)
            signature += '\n';
        first = false;
        if (!entry.is_object()) {
            signature += '?';
            continue;
        }
        const auto text = [&entry](const char *key) {
            const Json *value = findMember(entry, key);
            return value && !value->is_null() ? valueText(*value) : std::string();
        };
        signature += text("id") + '|' + text("targetId") + '|' + text("type");
    }
    return signature;
}

bool hasEntries(const Json *children)
{
    return children && children->is_array() && !children->empty();
}

// The first entries of a child list, as many as its batch has reached, in a column.
ViewNode batchedChildren(const Json &children, const std::string &ownerKey,
                         NodeBuildContext &context)
{
    RuntimeElementStates &states = context.state.elementStates();
    const std::size_t visible = states.batchedCount(
        states.elementKey("batch:" + ownerKey), childrenSignature(&children), "column",
        children.size());
    ViewNode view;
    view.kind = "column";
    view.props = ColumnProps{};
    for (std::size_t i = 0; i < visible; ++i) {
        if (children[i].is_object())
            view.children.push_back(context.pipeline.renderRuntimeChild(
                ShownNode::fromElement(children[i]), ChildKind::Column));
    }
    return view;
}

// An expander of the look in `look` (its title and spacing), open or closed as its element
// state says.
ViewNode localExpander(const std::string &id, bool expanded, ExpanderProps look,
                       const Json *children, NodeBuildContext &context)
{
    RuntimeElementStates &states = context.state.elementStates();
    const auto resolution =
        states.resolveOpenState(id, expanded, context.state.expandOverrideRevision(id));
    const std::string key = states.elementKey("expander:" + id);
    const auto &element = states.expander(key, id, ExpanderKind::Local, resolution);

    ViewNode view;
    view.kind = "expander";
    look.element = key;
    look.expanded = element.expanded;
    view.props = std::move(look);
    if (element.childrenShown() && hasEntries(children))
        view.children.push_back(batchedChildren(*children, key, context));
    return view;
}

class SectionNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::optional<std::string> title = firstPresentValueText(members, {"title", "label"});
        const Json *collapsibleMember = findMember(members, "collapsible");
        const bool collapsibleTrue = collapsibleMember && collapsibleMember->is_boolean() &&
                                     collapsibleMember->get<bool>();
        const bool collapsibleFalse = collapsibleMember && collapsibleMember->is_boolean() &&
                                      !collapsibleMember->get<bool>();
        const bool collapsible = collapsibleTrue || (title && !collapsibleFalse);
        const std::string id = firstPresentValueText(members, {"targetId", "id"})
                                   .value_or(title.value_or(std::string("section")));
        const double padding = nodeOrStyleNumber(members, "padding", 12);
        const double gap = nodeOrStyleNumber(members, "gap", 8);
        const Json *style = findMember(members, "style");
        const bool flat = lenientFlag(members, "flat") ||
                          (style && style->is_object() && lenientFlag(*style, "flat"));
        const double cornerRadius = radius(members, "sectionRadius", context.rootLayout);
        TextStyle plain = textStyle(Json::object(), context.theme);
        TextStyle bold = plain;
        bold.weight = 700;

        if (collapsible) {
            ExpanderProps look;
            look.title = title.value_or("Section");
            look.titleStyle = flat ? bold : plain;
            if (flat) {
                look.paddingY = padding;
                look.chevron = 18;
                look.childrenTop = gap;
                look.childrenBottom = padding;
            } else {
                look.paddingX = padding;
                look.childrenBottom = padding;
                look.card = context.theme.surface;
                look.radius = cornerRadius;
            }
            return localExpander(id, expandedProperty(members), std::move(look), node.children,
                                 context);
        }

        // A plain titled group: every child at once.
        ViewNode view;
        view.kind = "group";
        if (title) {
            ViewNode heading;
            heading.kind = "text";
            heading.props = TextProps{.text = *title, .style = bold, .marginBottom = gap};
            view.children.push_back(std::move(heading));
        }
        ViewNode column;
        column.kind = "column";
        column.children = context.pipeline.children(node, ChildKind::Column);
        column.props = ColumnProps{.gap = NodePipeline::columnGap(node, column.children.size())};
        view.children.push_back(std::move(column));
        view.props =
            GroupProps{.paddingX = flat ? 0 : padding,
                       .paddingY = flat ? padding / 2 : padding,
                       .background = flat ? std::nullopt : std::optional(context.theme.surface),
                       .radius = flat ? 0 : cornerRadius};
        return view;
    }
};

class AccordionNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::string title = firstPresentValueText(members, {"title", "label", "text"})
                                      .value_or(std::string("Section"));
        const std::string id = firstPresentValueText(members, {"targetId", "id"}).value_or(title);
        const bool expanded = expandedProperty(members);
        if (lenientFlag(members, "rightPanelPluginAccordion") || lenientFlag(members, "pluginStyle"))
            return rightPanelPluginAccordion(id, expanded, node.children, title, context);

        TextStyle style = textStyle(Json::object(), context.theme);
        style.weight = 700;
        if (const Json *size = nodeOrStyleMember(members, "fontSize"); size && size->is_number())
            style.fontSize = size->get<double>();
        ExpanderProps look{.title = title, .titleStyle = style};
        look.paddingY = nodeOrStyleNumber(members, "headerPaddingY", look.paddingY);
        look.chevron = nodeOrStyleNumber(members, "iconSize", look.chevron);
        return localExpander(id, expanded, std::move(look), node.children, context);
    }
};

class TabsNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const Json *entries = findMember(members, "tabs");
        if (!entries || entries->is_null())
            entries = node.children;
        if (!entries || !entries->is_array() || entries->empty()) {
            ViewNode text;
            text.kind = "text";
            text.props = TextProps{.text = "Tabs has no children",
                                   .style = textStyle(Json::object(), context.theme)};
            return text;
        }
        const Json *height = findMember(members, "height");
        std::vector<std::string> labels;
        for (const Json &entry : *entries) {
            const Json &tab = entry.is_object() ? entry : Json::object();
            labels.push_back(
                firstPresentValueText(tab, {"label", "title"}).value_or(std::string("Tab")));
        }
        RuntimeElementStates &states = context.state.elementStates();
        const std::string id = firstPresentValueText(members, {"targetId", "id"}).value_or("tabs");
        const std::string key = states.elementKey("tabs:" + id);
        const int selected = states.selectedTab(key, int(entries->size()));

        ViewNode view;
        view.kind = "tabs";
        TabsProps props{.element = key,
                        .labels = std::move(labels),
                        .selected = selected,
                        .radius = radius(members, "cardRadius", context.rootLayout),
                        .background = context.theme.surface};
        if (height && height->is_number())
            props.height = height->get<double>();
        view.props = std::move(props);
        // Only the shown page is drawn, so only its nodes are targets.
        ViewNode page;
        page.kind = "column";
        page.key = "page" + std::to_string(selected);
        page.props = ColumnProps{};
        const Json &tab = (*entries)[std::size_t(selected)];
        if (tab.is_object()) {
            if (const Json *children = findMember(tab, "children");
                children && children->is_array()) {
                for (const Json &child : *children) {
                    if (child.is_object())
                        page.children.push_back(context.pipeline.renderKept(child));
                }
            } else if (const Json *content = findMember(tab, "content");
                       content && content->is_object()) {
                page.children.push_back(context.pipeline.renderKept(*content));
            }
        }
        view.children.push_back(std::move(page));
        return view;
    }
};

} // namespace

ViewNode localExpanderWithContent(const std::string &id, bool expanded, const std::string &title,
                                   const TextStyle &style, std::vector<ViewNode> content,
                                   NodeBuildContext &context)
{
    RuntimeElementStates &states = context.state.elementStates();
    const auto resolution =
        states.resolveOpenState(id, expanded, context.state.expandOverrideRevision(id));
    const std::string key = states.elementKey("expander:" + id);
    const auto &element = states.expander(key, id, ExpanderKind::Local, resolution);
    ViewNode view;
    view.kind = "expander";
    view.props = ExpanderProps{
        .element = key, .expanded = element.expanded, .title = title, .titleStyle = style};
    if (element.childrenShown() && !content.empty()) {
        ViewNode column;
        column.kind = "column";
        column.props = ColumnProps{};
        column.children = std::move(content);
        view.children.push_back(std::move(column));
    }
    return view;
}

ViewNode rightPanelPluginAccordion(const std::string &id, bool expanded, const Json *children,
                                    const std::string &title, NodeBuildContext &context)
{
    RuntimeElementStates &states = context.state.elementStates();
    const auto resolution =
        states.resolveOpenState(id, expanded, context.state.expandOverrideRevision(id));
    const std::string key = states.elementKey("expander:" + id);
    const auto &element = states.expander(key, id, ExpanderKind::RightPanelCard, resolution);
    AppThemeTokens::Color border = context.theme.secondary;
    // The divider colour (the secondary colour at 32 %), at 55 % of its opacity.
    border.argb = (border.argb & 0x00FFFFFFu) |
                  (std::uint32_t(std::lround(border.alpha() * 0.32 * 0.55)) << 24);

    ViewNode view;
    view.kind = "pluginCard";
    view.props = PluginCardProps{.element = key,
                                 .expanded = element.expanded,
                                 .title = title,
                                 .background = context.theme.surface,
                                 .border = border,
                                 .iconColor = context.theme.text,
                                 .openColor = context.theme.primary};
    if (element.childrenShown() && hasEntries(children))
        view.children.push_back(batchedChildren(*children, key, context));
    return view;
}

void registerContainerNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"section"}, std::make_shared<SectionNodeType>());
    registry.add({"accordion"}, std::make_shared<AccordionNodeType>());
    registry.add({"tabs"}, std::make_shared<TabsNodeType>());
    registry.rightPanelChildren = rightPanelChildren;
}

} // namespace ostrevan
