#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"

#include <memory>

// The tabButton node and the row "requestTabsPluginStrip", which is drawn as the request tab
// strip in place of its children.

namespace ostrevan {
namespace {

class TabButtonNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        return context.state._tabButton(node.members, context);
    }
};

class RequestTabsStripNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        return context.state._requestTabsStrip(context);
    }
};

} // namespace

void registerRequestTabsNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"tabButton"}, std::make_shared<TabButtonNodeType>());
    registry.addRowWithId("requestTabsPluginStrip", std::make_shared<RequestTabsStripNodeType>());
}

} // namespace ostrevan
