/*
 * Maps type names to the handlers that draw them, with a second map for rows picked by id, and
 * makes the view shown when no handler is found. Handlers are shared and owned by the registry, so
 * the raw pointers from lookups are valid only while their entries remain.
 */
#include "runtime/NodeTypes.h"
#include "runtime/ViewKindProps.h"

#include "runtime/RuntimeText.h"

namespace ostrevan {

// All names share one handler object. A name that is already present gets the new handler.
void NodeTypeRegistry::add(std::initializer_list<const char *> names,
                           std::shared_ptr<const NodeType> type)
{
    for (const char *name : names)
        types[name] = type;
}

const NodeType *NodeTypeRegistry::find(const std::string &type) const
{
    const auto found = types.find(type);
    return found == types.end() ? nullptr : found->second.get();
}

void NodeTypeRegistry::addRowWithId(const char *id, std::shared_ptr<const NodeType> type)
{
    rowsWithId[id] = std::move(type);
}

const NodeType *NodeTypeRegistry::findRowWithId(const std::string &id) const
{
    const auto found = rowsWithId.find(id);
    return found == rowsWithId.end() ? nullptr : found->second.get();
}

// Since add overwrites, a later group would win over an earlier one for the same name.
NodeTypeRegistry builtinNodeTypes()
{
    NodeTypeRegistry registry;
    registerPlaceholderNodeTypes(registry);
    registerLayoutNodeTypes(registry);
    registerDisplayNodeTypes(registry);
    registerContainerNodeTypes(registry);
    registerInputNodeTypes(registry);
    registerChoiceNodeTypes(registry);
    registerWebNodeTypes(registry);
    registerSplitterConsoleNodeTypes(registry);
    registerKeyValueNodeTypes(registry);
    return registry;
}

// A node without a type reads "Unknown node type: null"; a type that is not a string is shown as
// its text.
ViewNode unknownNodeTypeView(const ShownNode &node)
{
    const Json *type = node.find("type");
    ViewNode view;
    view.kind = "unknownType";
    view.props =
        UnknownTypeProps{.text = "Unknown node type: " + (type ? valueText(*type) : "null")};
    return view;
}

} // namespace ostrevan
