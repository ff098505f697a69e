#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"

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
        auto &props = view.props.get_ref<Json::object_t &>();
        props.reserve(8);
        props.emplace_back("text", resolveText(node.members, [&context](const std::string &path) {
                               return context.state.readBind(path);
                           }));
        props.emplace_back("fontSize", style.fontSize);
        props.emplace_back("weight", style.weight);
        props.emplace_back("color", style.color.argb);
        props.emplace_back("lineHeight", style.lineHeight);
        props.emplace_back("marginTop", margin);
        props.emplace_back("marginBottom", margin);
        props.emplace_back("selectable", selectable);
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
