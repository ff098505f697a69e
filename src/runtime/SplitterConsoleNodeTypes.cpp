#include "common/JsonRead.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/PanelSplitter.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/ViewKindProps.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <algorithm>
#include <cmath>

// The splitter, a handle between two panels of a row whose drags move width from one panel to
// the other, and the debug console, a card of the newest plugin debug log lines.

namespace ostrevan {
namespace {

class SplitterNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const SplitterLimits limits = SplitterLimits::ofNode(members);
        // Within what a layout can hold, so a hostile width cannot overflow a pixel count.
        const double width = std::clamp(
            readSizingDouble(findMember(members, "width"), SplitterProps{}.width), 0.0, 10000.0);
        AppThemeTokens::Color line = dividerColor(context.theme);
        line.argb =
            (line.argb & 0x00FFFFFFu) | (std::uint32_t(std::lround(line.alpha() * 0.45)) << 24);
        ViewNode view;
        view.kind = "splitter";
        view.props = SplitterProps{.previousId = textOr(members, "previousId", {}),
                                   .nextId = textOr(members, "nextId", {}),
                                   .limits = limits,
                                   .width = width,
                                   .lineColor = line};
        view.width = width;
        return view;
    }
};

ViewNode consoleText(std::string text, const TextStyle &style, double marginBottom, bool selectable)
{
    ViewNode piece;
    piece.kind = "text";
    piece.props = TextProps{.text = std::move(text),
                            .style = style,
                            .marginBottom = marginBottom,
                            .selectable = selectable};
    return piece;
}

class DebugConsoleNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const Json *titleValue = findMember(members, "title");
        const std::string title = titleValue && !titleValue->is_null()
                                      ? valueText(*titleValue)
                                      : std::string("Plugin Debug Console");
        const TextStyle plain = textStyle(Json::object(), context.theme);
        TextStyle bold = plain;
        bold.weight = 700;

        ViewNode view;
        view.kind = "card";
        view.children.push_back(consoleText(title, bold, 8, false));
        const Json *logs =
            findMember(context.state.appState.pluginData, pluginDataKey::pluginDebugLogs);
        if (!logs || !logs->is_array() || logs->empty()) {
            view.children.push_back(consoleText("No debug logs yet", plain, 0, false));
        } else {
            const std::size_t count = logs->size();
            const std::size_t shown = std::min<std::size_t>(count, shownLines);
            for (std::size_t i = 0; i < shown; ++i)
                view.children.push_back(
                    consoleText(valueText((*logs)[count - 1 - i]), plain, 0, true));
        }
        view.props = CardProps{.background = context.theme.surface,
                               .radius = radius(members, "cardRadius", context.rootLayout)};
        return view;
    }

private:
    static constexpr std::size_t shownLines = 40;
};

} // namespace

void registerSplitterConsoleNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"splitter"}, std::make_shared<SplitterNodeType>());
    registry.add({"debugConsole"}, std::make_shared<DebugConsoleNodeType>());
}

} // namespace ostrevan
