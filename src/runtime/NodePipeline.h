#pragma once

#include "theme/AppThemeTokens.h"
#include "runtime/NodeTypes.h"
#include "runtime/ShownNode.h"
#include "runtime/ViewNode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrevan {

class BaseNodeSignatures;
class RuntimeRendererState;
class TargetIdAssigner;
class UiTargetRegistration;

// How a parent lays out the children it draws: only children of non-wrapping rows get
// expanding slots and fixed widths; columns get gaps.
enum class ChildKind
{
    Row,
    Wrap,
    Column
};

// The one pipeline every node is drawn through, on every build, over the whole tree: target id,
// runtime-hidden check, runtime overrides, selector style rules, runtime mutations,
// registration as a UI target, and the dispatch on the node's type.
class NodePipeline
{
public:
    NodePipeline(RuntimeRendererState &state, TargetIdAssigner &ids,
                 UiTargetRegistration &registration, BaseNodeSignatures &signatures,
                 NodeTypeRegistry types);
    ~NodePipeline();

    // Draws the root layout node: the view tree of one build. The registry must have been
    // prepared for the build (UiTargetRegistration::beginBuild).
    ViewNode renderRoot(const Json &layout, AppThemeTokens theme);

    // Any node: target id, renderNode, registration of the effective node.
    ViewNode render(ShownNode node);
    // A node that lives outside the layout's children lists (a card's item, a tab's content):
    // the build draws its own copy, which it keeps until the next build.
    ViewNode renderKept(const Json &element);
    // The drawn children of `node` (map elements of its children list), each sized for `kind`.
    std::vector<ViewNode> children(const ShownNode &node, ChildKind kind);
    ViewNode renderRuntimeChild(ShownNode child, ChildKind kind);
    // The space between the children of a column: its gap (node, else style) when that is a
    // number, else 10; none with fewer than two children or a gap of 0 or less.
    static double columnGap(const ShownNode &node, std::size_t childCount);

    bool isRuntimeHiddenTarget(const std::string &targetId);
    // The node as the inspector and the registry see it: bound value and runtime overrides
    // applied, target id in `targetId` and `id`.
    Json inspectEffectiveNode(Json node);

    // A built-in widget drawn as a target (a response viewer, a tree row, a table cell): the
    // node is registered in its effective form and `builder` makes its view from that form. A
    // runtime-hidden target gives an empty box and is not registered.
    ViewNode inspectableNativeNode(Json node,
                                    const std::function<ViewNode(const Json &effective)> &builder);
    // Members of a native node that are costly to copy (a whole response body): the node leaves
    // them out, `digest` stands for them when the registry checks whether the node changed, and
    // `fill` adds them to the effective node (where no override set them) only when its record
    // has to be made anew, after `builder` drew the piece from the node without them.
    struct DeferredMembers
    {
        std::uint64_t digest = 0;
        std::function<void(const std::string &targetId, Json &effective)> fill;
    };
    ViewNode inspectableNativeNode(Json node,
                                    const std::function<ViewNode(const Json &effective)> &builder,
                                    const DeferredMembers &deferred);

    // A built-in target that is registered but not drawn (a tile inside a closed tile).
    // `targetId` is the canonical target id of the node `makeNode` gives, which has no bind;
    // `digest` stands for everything that node is made of. While the target has no runtime
    // override and the last build made its record from the same digest, the record is taken
    // over and the node is not made. `inside` registers the targets within this one, after its
    // place and before its record; a runtime-hidden target leaves them out.
    void registerUndrawnNativeNode(const std::string &targetId, std::uint64_t digest,
                                    const std::function<Json()> &makeNode,
                                    const std::function<void()> &inside);

    NodeTypeRegistry &types() { return nodeTypes; }

    // The node that the last build drew under `targetId`, as the inspector receives it: the node
    // as it reached the pipeline (children included, before overrides, style rules and
    // mutations) with `targetId` and `id` set; null when that build drew no such target. Where
    // two nodes drew one id, the one drawn inside the other (a replacement) or the later wins.
    Json inspectableNodeFor(const std::string &targetId) const;
    // Drops what inspectableNodeFor refers to: the layout of the last build is about to go.
    void forgetInspectableNodes() { inspectable.clear(); }

private:
    ViewNode render(ShownNode node, bool skipSignature);
    ViewNode renderNode(const ShownNode &received, const std::string &targetId,
                         bool skipSignature);
    // inspectEffectiveNode of a node that carries its target id already.
    Json effectiveNode(Json node, const std::string &targetId);
    // `base` with `overlay` written over its members (children of the overlay replace the
    // node's); `targetId` and `id` kept as the node's.
    ShownNode overlaid(const ShownNode &base, const Json &overlay, const std::string &targetId);
    // What the node type of a runtime-hidden node does without drawing it.
    void buildHidden(const ShownNode &node);
    // Keeps a list or node that the build made alive until the next build.
    const Json &keep(Json value);

    RuntimeRendererState &state;
    TargetIdAssigner &ids;
    UiTargetRegistration &registration;
    BaseNodeSignatures &signatures;
    NodeTypeRegistry nodeTypes;

    // Per build.
    AppThemeTokens theme;
    const Json *rootLayout = nullptr;
    std::vector<std::unique_ptr<Json>> kept;
    // Per build: what each drawn target's node was made from. A node that reached the pipeline
    // untouched is only pointed to (in the layout or the kept nodes, both alive until the next
    // build), so a build copies nothing for the inspector but the nodes made on the way.
    struct InspectableNode
    {
        const Json *whole = nullptr;
        Json members;
        const Json *children = nullptr;
    };
    void noteInspectable(const std::string &targetId, const ShownNode &node);
    std::unordered_map<std::string, InspectableNode> inspectable;
};

} // namespace ostrevan
