#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"

#include <memory>

// The bodyEditor and headersEditor nodes: the renderer's cards of the active request. They take
// nothing from the node that places them.

namespace ostrevan {
namespace {

class BodyEditorNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        return context.state._bodyEditor(context);
    }
};

class HeadersEditorNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        return context.state._headersEditor(context);
    }
};

} // namespace

void registerRequestEditorNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"bodyEditor"}, std::make_shared<BodyEditorNodeType>());
    registry.add({"headersEditor"}, std::make_shared<HeadersEditorNodeType>());
}

} // namespace ostrevan
