#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/ViewKindProps.h"

// Text and selectable text: the value of their bind, else their `value`, in their text style.

namespace ostrevan {
namespace {

class TextNodeType : public NodeType
{
public:
    explicit TextNodeType(bool selectable) : selectable(selectable) {}

    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        ViewNode view;
        view.kind = "text";
        const TextStyle style = textStyle(node.members, context.theme);
        const double margin = selectable ? 0 : nodeOrStyleNumber(node.members, "marginY", 4);
        view.props = TextProps{.text = resolveText(node.members,
                                                   [&context](const std::string &path) {
                                                       return context.state.readBind(path);
                                                   }),
                               .style = style,
                               .marginTop = margin,
                               .marginBottom = margin,
                               .selectable = selectable};
        return view;
    }

private:
    bool selectable;
};

} // namespace

void registerDisplayNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"text"}, std::make_shared<TextNodeType>(false));
    registry.add({"selectableText"}, std::make_shared<TextNodeType>(true));
}

} // namespace ostrevan
