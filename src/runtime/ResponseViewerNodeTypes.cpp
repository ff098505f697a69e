#include "runtime/NodeTypes.h"
#include "runtime/ResponseViewer.h"
#include "runtime/RuntimeRendererState.h"

// The responseViewer: the card of the renderer's response viewer, wherever a plugin places it.

namespace ostrevan {
namespace {

class ResponseViewerNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        return context.state.responseViewer()._responseViewer(context);
    }

    // Plugins, the AI builder and the robot address the response by its targets also while the
    // viewer is hidden.
    void buildHidden(const ShownNode &, NodeBuildContext &context) const override
    {
        context.state.responseViewer().buildHidden();
    }
};

} // namespace

void registerResponseViewerNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"responseViewer"}, std::make_shared<ResponseViewerNodeType>());
}

} // namespace ostrevan
