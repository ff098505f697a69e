#pragma once

#include "runtime/ShownNode.h"
#include "runtime/ViewNode.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrevan {

class AppThemeTokens;
class NodePipeline;
class RuntimeRendererState;

// What the core side of a node type may use while it turns a node into its view.
struct NodeBuildContext
{
    // Draws children and nested nodes (render, children, renderRuntimeChild).
    NodePipeline &pipeline;
    // The renderer state: binds, text models, the mutation controller, the plugin host.
    RuntimeRendererState &state;
    // The theme tokens of this build.
    const AppThemeTokens &theme;
    // The renderer's own root layout node (its `theme` entry gives radii).
    const Json &rootLayout;
};

// The core side of a node type: turns the node as shown (runtime overrides, style rules and
// mutations applied; target id in `targetId` and `id`) into a view. The view's kind names the
// widget factory that draws it (its widget side, in src/runtime/widgets). Handlers keep no
// state of their own between builds: what outlives a build lives in the renderer state.
class NodeType
{
public:
    virtual ~NodeType() = default;
    virtual ViewNode build(const ShownNode &node, NodeBuildContext &context) const = 0;
    // A node of this type that is runtime-hidden draws nothing and is not built; a type whose
    // build has effects beyond its view (targets it registers) keeps them here.
    virtual void buildHidden(const ShownNode &node, NodeBuildContext &context) const
    {
        (void)node;
        (void)context;
    }
};

// The node types a pipeline draws, by the exact `type` text of a node. A node type is added by
// registering its core side here (builtinNodeTypes) and its widget side with the widget host's
// factories; the pipeline itself never changes for it.
class NodeTypeRegistry
{
public:
    void add(std::initializer_list<const char *> types, std::shared_ptr<const NodeType> type);
    const NodeType *find(const std::string &type) const;

    // Rows with these ids are drawn by another node type (the request tab strip).
    void addRowWithId(const char *id, std::shared_ptr<const NodeType> type);
    const NodeType *findRowWithId(const std::string &id) const;

    // The children of the panel "rightPanel": the right panel plugin column. Unset, the panel
    // draws its children like any other panel.
    using PanelChildren =
        std::function<std::vector<ViewNode>(const ShownNode &panel, NodeBuildContext &context)>;
    PanelChildren rightPanelChildren;

private:
    std::unordered_map<std::string, std::shared_ptr<const NodeType>> types;
    std::unordered_map<std::string, std::shared_ptr<const NodeType>> rowsWithId;
};

// Every node type of the renderer itself. The types of the features above it (the request views,
// the plugin library, the tools) are added when those attach; until then they draw a placeholder
// that names them.
NodeTypeRegistry builtinNodeTypes();

// Registration of each family (one file each).
void registerLayoutNodeTypes(NodeTypeRegistry &registry);
void registerDisplayNodeTypes(NodeTypeRegistry &registry);
void registerInputNodeTypes(NodeTypeRegistry &registry);
void registerChoiceNodeTypes(NodeTypeRegistry &registry);
void registerPlaceholderNodeTypes(NodeTypeRegistry &registry);
void registerContainerNodeTypes(NodeTypeRegistry &registry);
void registerWebNodeTypes(NodeTypeRegistry &registry);
void registerSplitterConsoleNodeTypes(NodeTypeRegistry &registry);
void registerKeyValueNodeTypes(NodeTypeRegistry &registry);

// The view of a node whose type the registry does not know:
// "Unknown node type: <type>" (null for a missing type).
ViewNode unknownNodeTypeView(const ShownNode &node);

} // namespace ostrevan
