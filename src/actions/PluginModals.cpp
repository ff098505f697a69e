#include "actions/PluginModals.h"

#include "common/JsonRead.h"
#include "runtime/RuntimeText.h"

#include <string_view>

namespace ostrevan {
namespace {

Json generatedPanel(Json children)
{
    return Json{{"type", "panel"}, {"id", "generatedModalContent"}, {"children", std::move(children)}};
}

// A JSON modal's size: a number, or the default when absent or null; any other value fails.
double requiredNumberOr(const Json &modal, std::string_view key, double fallback)
{
    const Json *value = findMember(modal, key);
    if (!value || value->is_null())
        return fallback;
    if (!value->is_number())
        throw Failure("The modal's " + std::string(key) + " must be a number, not " +
                      jsonTypeName(*value));
    return value->get<double>();
}

} // namespace

Json normalizePluginModalAction(Json action)
{
    std::optional<std::string> name = presentText(action, "__action");
    if (!name)
        name = presentText(action, "action");
    if (name != "showModal")
        return action;

    Json copy = action;
    if (const Json *content = findMember(copy, "content"); content && content->is_object())
        return copy;

    Json content;
    if (const Json *children = findMember(copy, "children"); children && children->is_array()) {
        content = generatedPanel(*children);
    } else if (const Json *message = firstPresentMember(copy, {"message", "body", "text"})) {
        content = generatedPanel(
            Json::array({Json{{"type", "selectableText"}, {"value", valueText(*message)}}}));
    } else if (const Json *data = firstPresentMember(copy, {"data", "value"})) {
        const std::string shown = data->is_string() ? data->get<std::string>() : dumpJson(*data, 2);
        content = generatedPanel(Json::array({Json{{"type", "textarea"},
                                                   {"id", "generatedModalData"},
                                                   {"value", shown},
                                                   {"readonly", true}}}));
    } else {
        return copy;
    }
    copy["content"] = std::move(content);
    return copy;
}

std::optional<PluginModalSpec> PluginModalSpec::fromAction(const Json &action)
{
    const Json *content = findMember(action, "content");
    if (!content || !content->is_object())
        return std::nullopt;
    PluginModalSpec spec;
    spec.title = presentText(action, "title").value_or("Plugin Modal");
    spec.content = *content;
    spec.width = numberOr(action, "width", defaultWidth);
    spec.height = numberOr(action, "height", defaultHeight);
    return spec;
}

JsonModalSpec JsonModalSpec::fromModal(const Json &modal)
{
    JsonModalSpec spec;
    spec.title = presentText(modal, "title").value_or("Dialog");
    spec.width = requiredNumberOr(modal, "width", defaultWidth);
    spec.height = requiredNumberOr(modal, "height", defaultHeight);
    if (const Json *children = findMember(modal, "children"); children && children->is_array())
        spec.children = *children;
    if (const Json *actions = findMember(modal, "actions"); actions && actions->is_array())
        spec.actions = *actions;
    else
        spec.actions = Json::array({Json{{"text", "Close"}, {"action", "close"}}});
    return spec;
}

std::string JsonModalSpec::actionLabel(const Json &action)
{
    return presentText(action, "text").value_or("Action");
}

} // namespace ostrevan
