#include "runtime/NodeTypes.h"
#include "runtime/RuntimeText.h"
#include "runtime/ViewKindProps.h"

// Node types whose drawing lives in later parts of the renderer (controls, containers, the
// request views, the plugin library) draw a small box that names them, until
// their own type is registered in their place.

namespace ostrevan {
namespace {

class PlaceholderNodeType : public NodeType
{
public:
    explicit PlaceholderNodeType(std::string name) : name(std::move(name)) {}

    ViewNode build(const ShownNode &node, NodeBuildContext &) const override
    {
        ViewNode view;
        view.kind = "placeholder";
        std::string label;
        for (const char *key : {"text", "label", "title", "name"}) {
            if (const Json *value = node.find(key); value && !value->is_null()) {
                label = valueText(*value);
                break;
            }
        }
        view.props = PlaceholderProps{.type = name, .label = label};
        return view;
    }

private:
    std::string name;
};

} // namespace

void registerPlaceholderNodeTypes(NodeTypeRegistry &registry)
{
    for (const char *type : {"splitter",
                             "keyValueEditor",
                             "compactKeyValueTable",
                             "debugConsole",
                             "pluginList",
                             "requestList",
                             "responseViewer",
                             "bodyEditor",
                             "headersEditor",
                             "tabButton"})
        registry.add({type}, std::make_shared<PlaceholderNodeType>(type));
}

} // namespace ostrevan
