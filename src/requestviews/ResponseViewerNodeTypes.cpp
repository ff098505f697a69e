#include "requestviews/ResponseViewer.h"
#include "runtime/NodeTypes.h"

#include <memory>

// The responseViewer: the card of the renderer's response viewer, wherever a plugin places it.

namespace ostrevan {
namespace {

class ResponseViewerNodeType : public NodeType
{
public:
    explicit ResponseViewerNodeType(ResponseViewer &viewer) : viewer(viewer) {}

    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        return viewer.responseViewer(context);
    }

    // Plugins, the AI builder and the robot address the response by its targets also while the
    // viewer is hidden.
    void buildHidden(const ShownNode &, NodeBuildContext &) const override
    {
        viewer.buildHidden();
    }

private:
    ResponseViewer &viewer;
};

} // namespace

void registerResponseViewerNodeTypes(NodeTypeRegistry &registry, ResponseViewer &viewer)
{
    registry.add({"responseViewer"}, std::make_shared<ResponseViewerNodeType>(viewer));
}

} // namespace ostrevan
