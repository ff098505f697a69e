#include "requestviews/RequestTabs.h"
#include "runtime/NodeTypes.h"

#include <memory>

// The tabButton node and the row "requestTabsPluginStrip", which is drawn as the request tab
// strip in place of its children.

namespace ostrevan {
namespace {

class TabButtonNodeType : public NodeType
{
public:
    explicit TabButtonNodeType(RequestTabs &tabs) : tabs(tabs) {}

    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        return tabs.tabButton(node.members, context);
    }

private:
    RequestTabs &tabs;
};

class RequestTabsStripNodeType : public NodeType
{
public:
    explicit RequestTabsStripNodeType(RequestTabs &tabs) : tabs(tabs) {}

    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        return tabs.requestTabsStrip(context);
    }

private:
    RequestTabs &tabs;
};

} // namespace

void registerRequestTabsNodeTypes(NodeTypeRegistry &registry, RequestTabs &tabs)
{
    registry.add({"tabButton"}, std::make_shared<TabButtonNodeType>(tabs));
    registry.addRowWithId("requestTabsPluginStrip", std::make_shared<RequestTabsStripNodeType>(tabs));
}

} // namespace ostrevan
