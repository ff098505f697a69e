#include "runtime/ChoiceNodeTypes.h"
#include "runtime/ViewKindProps.h"

#include "common/JsonRead.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"

#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

// Checkboxes, dropdowns and colour pickers. They keep nothing between builds: each build reads
// the bind; a change writes the bind, and re-renders or runs the dropdown's change action.

namespace ostrevan {
namespace {

const std::uint32_t defaultColour = ColourPickerProps{}.colour;

// The node's `label`, else its bind.
std::string labelOf(const Json &node, const std::string &bind)
{
    const Json *label = findMember(node, "label");
    return label && !label->is_null() ? valueText(*label) : bind;
}

class CheckboxNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::string bind = choiceBind(members);
        ViewNode view;
        view.kind = "checkbox";
        const Json *description = findMember(members, "description");
        view.props = CheckboxProps{.ticked = checkboxTicked(context.state.readBind(bind)),
                                   .label = labelOf(members, bind),
                                   .description = description && !description->is_null()
                                                      ? std::optional(valueText(*description))
                                                      : std::nullopt,
                                   .node = members};
        return view;
    }
};

class DropdownNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        return dropdownContent(node.members, context);
    }

private:
    static ViewNode dropdownContent(const Json &members, NodeBuildContext &context)
    {
        const std::string bind = choiceBind(members);
        const std::vector<std::string> options = dropdownOptions(members);
        const std::optional<double> height =
            numberOrNumericText(nodeOrStyleMember(members, "height"));
        const bool dense = height && *height <= 28;
        ViewNode view;
        if (options.empty()) {
            std::string id = textOr(members, "id", {});
            view.kind = "text";
            view.props = TextProps{
                .text = "Dropdown has no items: " + (id.empty() ? bind : id),
                .style = {.fontSize = context.theme.bodySize, .color = context.theme.danger},
                .marginTop = 8,
                .marginBottom = 8};
            return view;
        }
        std::string current = context.state.readBind(bind);
        if (current.empty())
            current = textOr(members, "value", {});
        view.kind = "dropdown";
        const DropdownProps defaults;
        DropdownProps props{.options = options,
                            .shown = int(dropdownShownIndex(options, current)),
                            .menuMaxHeight = dense ? std::optional(180.0) : std::nullopt,
                            .height = height,
                            .underline = nodeOrStyleFlag(members, "underline", true),
                            .underlineColor = color(nodeOrStyleMember(members, "underlineColor"))
                                                  .value_or(dividerColor(context.theme)),
                            .fontSize = numberOrNumericText(nodeOrStyleMember(members, "fontSize")),
                            .marginY =
                                nodeOrStyleNumber(members, "marginY", dense ? 0 : defaults.marginY),
                            // The choice handler belongs to this build's node.
                            .node = members};
        // A request tab change replaces the active request without notifying: the method
        // dropdown is shown again at each change, whatever it showed before.
        if (bind == "activeRequest.method")
            props.requestTabsRevision = context.state.requestTabsRevision();
        view.props = std::move(props);
        return view;
    }
};

class ColourPickerNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::string bind = choiceBind(members);
        const std::uint32_t colour = parseHex(context.state.readBind(bind));
        ViewNode view;
        view.kind = "colourPicker";
        view.props = ColourPickerProps{.label = labelOf(members, bind),
                                       .colour = colour,
                                       .hex = toHex(colour),
                                       .radius = radius(members, "cardRadius", context.rootLayout),
                                       .divider = dividerColor(context.theme),
                                       .bind = bind};
        return view;
    }
};

} // namespace

std::uint32_t parseHex(const std::string &text)
{
    std::string hex = trimmedText(text);
    hex.erase(std::remove(hex.begin(), hex.end(), '#'), hex.end());
    hex = trimmedText(hex);
    if (hex.size() == 3)
        hex = std::string{hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.size() != 6 ||
        !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return defaultColour;
    return std::uint32_t(std::stoul(hex, nullptr, 16));
}

std::string toHex(std::uint32_t rgb)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex = "#000000";
    for (int i = 0; i < 6; ++i)
        hex[std::size_t(6 - i)] = digits[(rgb >> (4 * i)) & 0xF];
    return hex;
}

std::uint32_t withChannel(std::uint32_t rgb, ColourChannel channel, double position)
{
    const int shift = int(channel);
    const auto value =
        std::uint32_t(std::clamp(std::isfinite(position) ? std::lround(position) : 0L, 0L, 255L));
    return (rgb & ~(0xFFu << shift) & 0xFFFFFFu) | (value << shift);
}

std::string choiceBind(const Json &node)
{
    const Json *bind = findMember(node, "bind");
    return bind && bind->is_string() ? bind->get<std::string>() : std::string();
}

bool checkboxTicked(const std::string &boundText)
{
    std::string lower = boundText;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "true" || lower == "1" || lower == "yes";
}

std::vector<std::string> dropdownOptions(const Json &node)
{
    const Json *items = findMember(node, "items");
    if (!items || !items->is_array())
        items = findMember(node, "options");
    std::vector<std::string> options;
    if (!items || !items->is_array())
        return options;
    options.reserve(items->size());
    for (const Json &item : *items)
        options.push_back(valueText(item));
    return options;
}

std::size_t dropdownShownIndex(const std::vector<std::string> &options,
                                const std::string &current)
{
    const auto found = std::find(options.begin(), options.end(), current);
    return found == options.end() ? 0 : std::size_t(found - options.begin());
}

Json dropdownChangeAction(const Json &node, const std::string &value)
{
    const Json choice = {
        {"value", value}, {"id", textOr(node, "id", {})}, {"bind", choiceBind(node)}};
    const Json *changeCommand = findMember(node, "changeCommand");
    if (!changeCommand || changeCommand->is_null())
        changeCommand = findMember(node, "onChangeCommand");
    const std::string command =
        changeCommand && !changeCommand->is_null() ? trimmedText(valueText(*changeCommand)) : "";
    if (!command.empty())
        return Json{{"command", command}, {"payload", choice}};
    const Json *onChange = findMember(node, "onChange");
    if (!onChange || !onChange->is_object())
        return Json();
    Json action = *onChange;
    const Json *own = findMember(action, "payload");
    Json payload = own && own->is_object() ? *own : Json::object();
    for (const auto &[key, entry] : choice.items())
        payload[key] = entry;
    action["payload"] = std::move(payload);
    return action;
}

void registerChoiceNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"dropdown"}, std::make_shared<DropdownNodeType>());
    registry.add({"checkbox"}, std::make_shared<CheckboxNodeType>());
    registry.add({"colourPicker", "colorPicker", "colourSlider", "colorSlider"},
                 std::make_shared<ColourPickerNodeType>());
}

} // namespace ostrevan
