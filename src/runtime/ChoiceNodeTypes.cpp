#include "runtime/ChoiceNodeTypes.h"

#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"

#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

// Checkboxes and colour pickers. They keep nothing between builds: each build reads the bind,
// and a change writes the bind and re-renders.

namespace ostrevan {
namespace {

constexpr std::uint32_t defaultColour = 0x2196F3;

class CheckboxNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::string bind = _choiceBind(members);
        ViewNode view;
        view.kind = "checkbox";
        auto &props = view.props.get_ref<Json::object_t &>();
        props.emplace_back("ticked", _checkboxTicked(context.state._readBind(bind)));
        props.emplace_back("label", memberText(members, "label").value_or(bind));
        const Json *description = findMember(members, "description");
        props.emplace_back("description", description && !description->is_null()
                                              ? Json(valueText(*description))
                                              : Json());
        props.emplace_back("node", members);
        return view;
    }
};

class ColourPickerNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::string bind = _choiceBind(members);
        const std::uint32_t colour = parseHex(context.state._readBind(bind));
        ViewNode view;
        view.kind = "colourPicker";
        auto &props = view.props.get_ref<Json::object_t &>();
        props.emplace_back("label", memberText(members, "label").value_or(bind));
        props.emplace_back("colour", colour);
        props.emplace_back("hex", toHex(colour));
        props.emplace_back("radius", _radius(members, "cardRadius", context.rootLayout));
        props.emplace_back("divider", _dividerColor(context.theme).argb);
        props.emplace_back("bind", bind);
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

std::string _choiceBind(const Json &node)
{
    const Json *bind = findMember(node, "bind");
    return bind && bind->is_string() ? bind->get<std::string>() : std::string();
}

bool _checkboxTicked(const std::string &boundText)
{
    std::string lower = boundText;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "true" || lower == "1" || lower == "yes";
}

void registerChoiceNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"checkbox"}, std::make_shared<CheckboxNodeType>());
    registry.add({"colourPicker", "colorPicker", "colourSlider", "colorSlider"},
                 std::make_shared<ColourPickerNodeType>());
}

} // namespace ostrevan
