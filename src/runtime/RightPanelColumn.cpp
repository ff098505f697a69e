#include "runtime/RightPanelColumn.h"
#include "runtime/ViewKindProps.h"

#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"

#include <QString>

#include <cmath>

namespace ostrevan {
namespace {

std::string lowerText(const std::string &text)
{
    return QString::fromStdString(text).toLower().toStdString();
}

bool isType(const Json &node, std::string_view type)
{
    const Json *member = findMember(node, "type");
    return member && member->is_string() && member->get_ref<const std::string &>() == type;
}

// The texts a search looks at: eight keys, those present, joined with spaces.
std::string searchTexts(const Json &node)
{
    std::string texts;
    for (const char *key :
         {"title", "label", "text", "value", "name", "id", "targetId", "command"}) {
        const Json *value = findMember(node, key);
        if (!value || value->is_null())
            continue;
        if (!texts.empty())
            texts += ' ';
        texts += valueText(*value);
    }
    return lowerText(texts);
}

bool matches(const Json &value, const std::string &search)
{
    if (value.is_array()) {
        for (const Json &element : value) {
            if (matches(element, search))
                return true;
        }
        return false;
    }
    if (!value.is_object())
        return false;
    if (searchTexts(value).find(search) != std::string::npos)
        return true;
    if (const Json *children = findMember(value, "children"); children && children->is_array())
        return matches(*children, search);
    if (const Json *content = findMember(value, "content"); content && content->is_object())
        return matches(*content, search);
    return false;
}

// The heading of a wrapped contribution: the first non-empty heading text or accordion title
// among its children.
std::optional<std::string> headingOf(const Json &node, const BindReader &readBind)
{
    const Json *children = findMember(node, "children");
    if (!children || !children->is_array())
        return std::nullopt;
    for (const Json &child : *children) {
        if (!child.is_object())
            continue;
        std::string text;
        if (isType(child, "text")) {
            const Json *style = findMember(child, "style");
            if (!(style && style->is_string() && style->get_ref<const std::string &>() == "heading"))
                continue;
            text = trimmedText(resolveText(child, readBind));
        } else if (isType(child, "accordion")) {
            text =
                trimmedText(firstPresentValueText(child, {"title", "label", "text"}).value_or(""));
        } else {
            continue;
        }
        if (!text.empty())
            return text;
    }
    return std::nullopt;
}

} // namespace

bool rightPanelNodeMatchesSearch(const Json &value, const std::string &search)
{
    const std::string wanted = lowerText(trimmedText(search));
    return wanted.empty() || matches(value, wanted);
}

std::string rightPanelNormalizedNodeText(const Json &node, const BindReader &readBind)
{
    return lowerText(trimmedText(resolveText(node, readBind)));
}

Json rightPanelUnwrapSinglePluginBody(const Json &children)
{
    if (!children.is_array() || children.size() != 1 || !children[0].is_object())
        return children;
    const Json &wrapper = children[0];
    const Json *inner = findMember(wrapper, "children");
    if (!inner || !inner->is_array())
        return children;
    if (isType(wrapper, "card") || isType(wrapper, "section")) {
        if (inner->size() == 1 && (*inner)[0].is_object() && isType((*inner)[0], "accordion")) {
            const Json *accordionChildren = findMember((*inner)[0], "children");
            if (accordionChildren && accordionChildren->is_array())
                return *accordionChildren;
        }
        return *inner;
    }
    if (isType(wrapper, "accordion"))
        return *inner;
    return children;
}

Json rightPanelChildrenWithoutDuplicateTitle(const Json &children, const std::string &headerText,
                                              const BindReader &readBind)
{
    const std::string title = lowerText(trimmedText(headerText));
    if (title.empty() || !children.is_array() || children.empty() || !children[0].is_object())
        return children;
    const Json &first = children[0];
    if (isType(first, "text") && rightPanelNormalizedNodeText(first, readBind) == title)
        return Json(children.begin() + 1, children.end());
    const Json *inner = findMember(first, "children");
    if (!inner || !inner->is_array() || inner->empty() || !(*inner)[0].is_object() ||
        rightPanelNormalizedNodeText((*inner)[0], readBind) != title)
        return children;
    if (inner->size() == 1)
        return Json(children.begin() + 1, children.end());
    Json trimmed = first;
    trimmed["children"] = Json(inner->begin() + 1, inner->end());
    Json result = Json::array({std::move(trimmed)});
    for (auto it = children.begin() + 1; it != children.end(); ++it)
        result.push_back(*it);
    return result;
}

Json rightPanelFlattenNestedAccordions(const Json &value)
{
    if (value.is_array()) {
        Json list = Json::array();
        for (const Json &element : value)
            list.push_back(rightPanelFlattenNestedAccordions(element));
        return list;
    }
    if (!value.is_object())
        return value;
    Json node = value;
    if (Json *children = node.contains("children") ? &node["children"] : nullptr;
        children && children->is_array())
        *children = rightPanelFlattenNestedAccordions(*children);
    if (Json *content = node.contains("content") ? &node["content"] : nullptr;
        content && (content->is_object() || content->is_array()))
        *content = rightPanelFlattenNestedAccordions(*content);
    if (isType(node, "accordion")) {
        node["type"] = "section";
        node["title"] = firstPresentValueText(node, {"title", "label", "text"}).value_or("Section");
        node["collapsible"] = false;
        node["flat"] = true;
        node.erase("expanded");
    }
    if (isType(node, "section") && !node.contains("flat"))
        node["flat"] = true;
    if (isType(node, "card")) {
        node["type"] = "section";
        node["collapsible"] = false;
        node["flat"] = true;
    }
    return node;
}

Json rightPanelPluginBodyChildren(const Json &children, const std::string &headerText,
                                   const BindReader &readBind)
{
    return rightPanelChildrenWithoutDuplicateTitle(rightPanelUnwrapSinglePluginBody(children),
                                                    headerText, readBind);
}

Json rightPanelRootAccordion(Json accordion, const BindReader &readBind)
{
    accordion["type"] = "accordion";
    accordion["rightPanelPluginAccordion"] = true;
    if (hasPresentMember(accordion, "pluginName"))
        accordion["title"] = accordion["pluginName"];
    const std::string header =
        firstPresentValueText(accordion, {"title", "label", "text"}).value_or("");
    const Json *children = findMember(accordion, "children");
    if (children && children->is_array()) {
        Json body = rightPanelPluginBodyChildren(*children, header, readBind);
        Json flattened = Json::array();
        for (const Json &entry : body)
            flattened.push_back(rightPanelFlattenNestedAccordions(entry));
        accordion["children"] = std::move(flattened);
    } else {
        accordion["children"] = Json::array();
    }
    return accordion;
}

Json rightPanelAccordionNode(const Json &contribution, const BindReader &readBind)
{
    if (!contribution.is_object())
        return Json::object();
    const Json *children = findMember(contribution, "children");
    if (isType(contribution, "card") && children && children->is_array() &&
        children->size() == 1 && (*children)[0].is_object() &&
        isType((*children)[0], "accordion")) {
        Json accordion = (*children)[0];
        if (hasPresentMember(contribution, "pluginId"))
            accordion["pluginId"] = contribution["pluginId"];
        if (hasPresentMember(contribution, "pluginName")) {
            accordion["pluginName"] = contribution["pluginName"];
            accordion["title"] = contribution["pluginName"];
        }
        return rightPanelRootAccordion(std::move(accordion), readBind);
    }
    if (isType(contribution, "accordion")) {
        Json accordion = contribution;
        if (hasPresentMember(accordion, "pluginName"))
            accordion["title"] = accordion["pluginName"];
        return rightPanelRootAccordion(std::move(accordion), readBind);
    }

    Json wrapped = Json::object();
    wrapped["type"] = "accordion";
    wrapped["id"] =
        (hasPresentMember(contribution, "id") ? valueText(contribution["id"]) : "rightPlugin") +
        "Accordion";
    std::optional<std::string> title;
    if (hasPresentMember(contribution, "pluginName"))
        title = valueText(contribution["pluginName"]);
    if (!title)
        title = headingOf(contribution, readBind);
    if (!title)
        title = firstPresentValueText(contribution, {"title", "label", "id"});
    wrapped["title"] = title.value_or("Plugin");
    for (const char *key : {"pluginId", "pluginName"}) {
        if (hasPresentMember(contribution, key))
            wrapped[key] = contribution[key];
    }
    const Json *expanded = findMember(contribution, "expanded");
    wrapped["expanded"] = expanded && expanded->is_boolean() && expanded->get<bool>();
    if (isType(contribution, "card"))
        wrapped["children"] = children && children->is_array() ? *children : Json::array();
    else
        wrapped["children"] = Json::array({contribution});
    return rightPanelRootAccordion(std::move(wrapped), readBind);
}

std::vector<ViewNode> rightPanelChildren(const ShownNode &panel, NodeBuildContext &context)
{
    RuntimeRendererState &state = context.state;
    const BindReader readBind = [&state](const std::string &path) { return state.readBind(path); };
    const std::string query = trimmedText(state.rightPluginSearchQuery());

    std::vector<ViewNode> views;
    ViewNode field;
    field.kind = "rightPluginSearch";
    field.key = rightPluginSearchInputId;
    AppThemeTokens::Color divider = context.theme.secondary;
    divider.argb = (divider.argb & 0x00FFFFFFu) |
                   (std::uint32_t(std::lround(divider.alpha() * 0.32 * 0.9)) << 24);
    AppThemeTokens::Color focused = context.theme.text;
    focused.argb = (focused.argb & 0x00FFFFFFu) |
                   (std::uint32_t(std::lround(focused.alpha() * 0.9)) << 24);
    field.props = SearchFieldProps{.clearable = !state.rightPluginSearchQuery().empty(),
                                   .border = divider,
                                   .focusBorder = focused,
                                   .textColor = context.theme.text};
    views.push_back(std::move(field));

    if (panel.children && panel.children->is_array()) {
        for (const Json &contribution : *panel.children) {
            if (!rightPanelNodeMatchesSearch(contribution, query))
                continue;
            Json node = rightPanelAccordionNode(contribution, readBind);
            if (node.empty())
                continue;
            views.push_back(context.pipeline.renderKept(node));
        }
    }
    if (!query.empty() && views.size() == 1) {
        ViewNode none;
        none.kind = "text";
        none.props = TextProps{.text = "No right-side plugins match",
                               .style = textStyle(Json::object(), context.theme),
                               .marginTop = 8,
                               .marginBottom = 8};
        views.push_back(std::move(none));
    }
    return views;
}

} // namespace ostrevan
