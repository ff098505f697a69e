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
        view.props = _textStyle(node.members, context.theme).toJson();
        view.props["text"] = _resolveText(node.members, [&context](const std::string &path) {
            return context.state._readBind(path);
        });
        const double margin = selectable ? 0 : nodeOrStyleNumber(node.members, "marginY", 4);
        view.props["marginTop"] = margin;
        view.props["marginBottom"] = margin;
        view.props["selectable"] = selectable;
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
