#include "requestviews/RequestEditors.h"
#include "runtime/NodeTypes.h"

#include <memory>

// The bodyEditor and headersEditor nodes: the renderer's cards of the active request. They take
// nothing from the node that places them.

namespace ostrevan {
namespace {

class BodyEditorNodeType : public NodeType
{
public:
    explicit BodyEditorNodeType(RequestEditors &editors) : editors(editors) {}

    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        return editors.bodyEditor(context);
    }

private:
    RequestEditors &editors;
};

class HeadersEditorNodeType : public NodeType
{
public:
    explicit HeadersEditorNodeType(RequestEditors &editors) : editors(editors) {}

    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        return editors.headersEditor(context);
    }

private:
    RequestEditors &editors;
};

} // namespace

void registerRequestEditorNodeTypes(NodeTypeRegistry &registry, RequestEditors &editors)
{
    registry.add({"bodyEditor"}, std::make_shared<BodyEditorNodeType>(editors));
    registry.add({"headersEditor"}, std::make_shared<HeadersEditorNodeType>(editors));
}

} // namespace ostrevan
