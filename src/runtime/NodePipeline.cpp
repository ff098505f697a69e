/*
 * Turns a JSON layout into the view tree of one build and keeps a note of what each target was
 * made from. Control goes from renderRoot through render and renderNode to the handler of the
 * node's type, which gets this pipeline in its context and can come back in for nested nodes. Each
 * node takes two forms: the drawn one has overrides, style rules and mutations laid over it, while
 * the registered one comes from effectiveNode and has bound value and overrides only. The notes
 * point into the layout and into kept, so the layout must stay alive until the next renderRoot or
 * forgetInspectableNodes.
 */
#include "runtime/NodePipeline.h"

#include "common/DebugLog.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/BaseNodeSignatures.h"
#include "runtime/NodePresentation.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/ShellTargets.h"
#include "runtime/StyleRules.h"
#include "runtime/UiTargetIds.h"
#include "runtime/UiTargetRegistration.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

namespace ostrevan {

// The first four arguments are held by reference and must outlive the pipeline; the node type
// registry is its own.
NodePipeline::NodePipeline(RuntimeRendererState &state, TargetIdAssigner &ids,
                           UiTargetRegistration &registration, BaseNodeSignatures &signatures,
                           NodeTypeRegistry types)
    : state(state), ids(ids), registration(registration), signatures(signatures),
      nodeTypes(std::move(types))
{}

NodePipeline::~NodePipeline() = default;

ViewNode NodePipeline::renderRoot(const Json &layout, AppThemeTokens tokens)
{
    // The inspector's notes may point into kept, so both are emptied together and before anything
    // of the new build is drawn.
    kept.clear();
    inspectable.clear();
    signatures.beginBuild();
    theme = std::move(tokens);
    // Set only while the tree is being drawn. A node drawn outside renderRoot finds it null and is
    // given its own members as the root layout instead.
    rootLayout = &layout;
    ViewNode view = render(ShownNode::fromElement(layout));
    rootLayout = nullptr;
    return view;
}

// Each value has its own heap allocation, so the returned reference stays valid while later calls
// make the vector grow.
const Json &NodePipeline::keep(Json value)
{
    kept.push_back(std::make_unique<Json>(std::move(value)));
    return *kept.back();
}

ViewNode NodePipeline::renderKept(const Json &element)
{
    return render(ShownNode::fromElement(keep(element)), false);
}

ViewNode NodePipeline::render(ShownNode node)
{
    return render(std::move(node), false);
}

ViewNode NodePipeline::render(ShownNode node, bool skipSignature)
{
    // The id is written into the members too, so the steps below and effectiveNode find it in the
    // node itself.
    const std::string targetId = ids.ensureTargetId(node.members);
    // Before the drawing: a replacement drawn inside this node takes the id over.
    noteInspectable(targetId, node);
    // Taken before the drawing to tell two cases apart: false here and true afterwards means a
    // piece registered this id during the drawing, and its record stays. If it was true already,
    // this node registers as usual.
    const bool drawnNativelyBefore = registration.registeredByPiece(targetId);
    ViewNode view = renderNode(node, targetId, skipSignature);

    // The members are moved out here, so this has to follow renderNode, which still reads them.
    Json effective = effectiveNode(std::move(node.members), targetId);
    const Json *type = findMember(effective, "type");
    // The type is read after overrides, so an override that sets it to "hidden" also turns
    // measuring off.
    const bool measured =
        !(type && type->is_string() && type->get_ref<const std::string &>() == "hidden");
    // A built-in view that drew this very target as a native piece (the response viewer's card)
    // registered the fuller record; the node that placed it does not replace it.
    if (drawnNativelyBefore || !registration.registeredByPiece(targetId))
        registration.registerRenderedTarget(std::move(effective));

    // A replacement that carries a target id of its own stays a target inside this one.
    if (!view.targetId.empty() && view.targetId != targetId) {
        // For example, target "a" replaced by a node with targetId "b" comes back as a view marked
        // "b". The frame takes "a" and holds "b" as its child, so neither id is lost; the slot is
        // copied to the frame, which now stands in the parent's list.
        ViewNode frame;
        frame.kind = "frame";
        frame.slot = view.slot;
        frame.children.push_back(std::move(view));
        view = std::move(frame);
    }
    view.measured = measured;
    view.targetId = targetId;
    if (view.key.empty())
        view.key = targetId;
    return view;
}

namespace {

// A flex of 2 counts, a flex of 2.0 or "2" does not.
bool isIntegerMember(const Json *member)
{
    return member && member->is_number_integer();
}

std::string mutationKeys(const Json &mutation)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : mutation.items())
        keys.push_back(key);
    return bracketList(keys);
}

} // namespace

// The result matches no element of the layout any more, so its source is null. A children list
// from the overlay goes through keep because a ShownNode only points to its list. The ids are
// written after the loop, so an overlay cannot rename the node; a node without an id gets the
// target id.
ShownNode NodePipeline::overlaid(const ShownNode &base, const Json &overlay,
                                  const std::string &targetId)
{
    ShownNode merged;
    merged.members = base.members;
    merged.source = nullptr;
    merged.children = base.children;
    for (const auto &[key, value] : overlay.items()) {
        if (key == "children")
            merged.children = &keep(value);
        else
            merged.members[key] = value;
    }
    merged.members["targetId"] = targetId;
    const Json *id = base.find("id");
    merged.members["id"] = id && !id->is_null() ? *id : Json(targetId);
    return merged;
}

// Applies the layers in a fixed order, each over the result of the one before: overrides, style
// rules, then mutations. Where an override and a style rule set the same key, the style rule is
// what gets drawn. The signature check comes first because it can drop the overrides read below.
ViewNode NodePipeline::renderNode(const ShownNode &received, const std::string &targetId,
                                   bool skipSignature)
{
    RuntimeUiMutationController &runtimeUi = state.runtimeUi();
    // A replacement alternates with the node it replaces under one target id: comparing their
    // signatures would drop the target's overrides on every build.
    if (!skipSignature)
        signatures.clearOverridesIfBaseNodeChanged(targetId, received.source, received.members,
                                                    received.children);
    // Leaves before a place is reserved, yet render still goes on to registration with the empty
    // box.
    if (isRuntimeHiddenTarget(targetId)) {
        buildHidden(received);
        return ViewNode::emptyBox();
    }

    ShownNode shown;
    const ShownNode *current = &received;
    if (runtimeUi.hasNodeOverrides(targetId)) {
        Json overrides = runtimeUi.nodeOverridesFor(targetId);
        if (!overrides.empty()) {
            // A flex factor decides the width; an override's width would fight it.
            if (isIntegerMember(current->find("flex")))
                overrides.erase("width");
            shown = overlaid(*current, overrides, targetId);
            current = &shown;
        }
    }
    // The rules are matched against the members with overrides applied, so an override can change
    // which rules fit.
    const Json style = selectorStyleOverridesFor(current->members, state.appState.pluginData);
    if (!style.empty()) {
        // current may already point at shown, so the merged node is finished in a variable of its
        // own before shown is overwritten.
        ShownNode styled = overlaid(*current, style, targetId);
        shown = std::move(styled);
        current = &shown;
    }

    // Set on replacements below. A replacement usually shares the id of the node it replaces, so
    // without the mark it would find the same mutation and replace itself without end.
    const Json *skip = current->find("__skipRuntimeMutations");
    const bool skipMutations = skip && skip->is_boolean() && skip->get<bool>();
    const Json *mutation = skipMutations ? nullptr : runtimeUi.findMutations(targetId);
    if (mutation && !mutation->empty()) {
        debugPrint("RUNTIME MUTATION APPLY target=" + targetId +
                   " keys=" + mutationKeys(*mutation));
        // A replacement object takes precedence: prepend, empty and append in the same mutation
        // are then not looked at. Any other value of replaceWith falls through to them.
        if (const Json *replacement = findMember(*mutation, "replaceWith");
            replacement && replacement->is_object()) {
            Json copy = *replacement;
            if (!hasPresentMember(copy, "targetId"))
                copy["targetId"] = targetId;
            if (!hasPresentMember(copy, "id"))
                copy["id"] = targetId;
            copy["__skipRuntimeMutations"] = true;
            // Goes through the whole of render again, so the replacement gets its own overrides,
            // style rules and registration. The copy is kept because the drawn node is pointed to
            // after this call.
            return render(ShownNode::fromElement(keep(std::move(copy))), true);
        }
        // Children [a, b] with prepend [p] and append [z] become [p, a, b, z]; with empty set to
        // true they become [p, z]. A list that is missing or no array adds nothing.
        Json children = Json::array();
        const auto appendList = [&children](const Json *list) {
            if (list && list->is_array()) {
                for (const Json &element : *list)
                    children.push_back(element);
            }
        };
        appendList(findMember(*mutation, "prepend"));
        const Json *empty = findMember(*mutation, "empty");
        if (!(empty && empty->is_boolean() && empty->get<bool>()))
            appendList(current->children);
        appendList(findMember(*mutation, "append"));
        // received must not be changed, so the new list goes on a copy. The source is cleared
        // because the copy's children no longer match it; a node that was overlaid has none
        // already.
        if (current != &shown) {
            shown = *current;
            current = &shown;
            shown.source = nullptr;
        }
        shown.children = &keep(std::move(children));
    }

    // Must come before the handler runs: the children register during the drawing, this node only
    // after it, and the reserved place keeps it ahead of them.
    registration.reservePlace(targetId);

    const Json *type = current->find("type");
    const std::string *typeName =
        type && type->is_string() ? &type->get_ref<const std::string &>() : nullptr;
    // A node hidden by its type, unlike a runtime-hidden one, has its place reserved and does not
    // run buildHidden.
    if (typeName && *typeName == "hidden")
        return ViewNode::emptyBox();
    const NodeType *handler = typeName ? nodeTypes.find(*typeName) : nullptr;
    if (!handler)
        return unknownNodeTypeView(*current);
    NodeBuildContext context{*this, state, theme, rootLayout ? *rootLayout : received.members};
    return handler->build(*current, context);
}

// Works on the node as it was received, without overrides, style rules or mutations. A missing or
// unknown type does nothing.
void NodePipeline::buildHidden(const ShownNode &node)
{
    const Json *type = node.find("type");
    const NodeType *handler =
        type && type->is_string() ? nodeTypes.find(type->get_ref<const std::string &>()) : nullptr;
    if (!handler)
        return;
    NodeBuildContext context{*this, state, theme, rootLayout ? *rootLayout : node.members};
    handler->buildHidden(node, context);
}

// Elements that are not objects are skipped, so the result can be shorter than the list and its
// indexes need not match. A handler that passes on the node it was given gets the mutated list.
std::vector<ViewNode> NodePipeline::children(const ShownNode &node, ChildKind kind)
{
    std::vector<ViewNode> views;
    if (!node.children || !node.children->is_array())
        return views;
    views.reserve(node.children->size());
    for (const Json &element : *node.children) {
        if (element.is_object())
            views.push_back(renderRuntimeChild(ShownNode::fromElement(element), kind));
    }
    return views;
}

// A gap given as text, such as "12", is no number and gives 10; a gap of -4 gives 0.
double NodePipeline::columnGap(const ShownNode &node, std::size_t childCount)
{
    if (childCount < 2)
        return 0;
    const Json *gap = nodeOrStyleMember(node.members, "gap");
    const double value = gap && gap->is_number() ? gap->get<double>() : 10.0;
    return value > 0 ? value : 0;
}

ViewNode NodePipeline::renderRuntimeChild(ShownNode child, ChildKind kind)
{
    // The slot is worked out before render takes the child over, from the members as they arrived.
    // In a row, flex 2 with width 300 expands by 2, flex 0 with width 300 is fixed at 300, and an
    // input with neither expands by 1.
    ViewSlot slot;
    if (kind == ChildKind::Row) {
        const Json *flex = child.find("flex");
        const Json *width = nodeOrStyleMember(child.members, "width");
        const Json *type = child.find("type");
        const std::string typeName = type && type->is_string() ? type->get<std::string>() : "";
        if (isIntegerMember(flex) && flex->get<std::int64_t>() > 0) {
            slot.fit = ViewSlot::Fit::Expanded;
            // Limited while still 64 bits wide, so a huge flex cannot overflow the int: 5000
            // becomes 1000.
            slot.flex = int(std::min<std::int64_t>(flex->get<std::int64_t>(), 1000));
        } else if (width && width->is_number()) {
            slot.width = width->get<double>();
        } else if (typeName == "input" || typeName == "dropdown" || typeName == "select") {
            slot.fit = ViewSlot::Fit::Expanded;
            slot.flex = 1;
        }
    }
    ViewNode view = render(std::move(child));
    // Replaces whatever slot the drawing left, including the one copied to a frame.
    view.slot = slot;
    return view;
}

// Asks the runtime controller first, then the list in the plugin data. Ids from that list are
// compared in canonical form on both sides, so different spellings of one target match.
bool NodePipeline::isRuntimeHiddenTarget(const std::string &targetId)
{
    if (state.runtimeUi().isHidden(targetId))
        return true;
    const Json *hidden = findMember(state.appState.pluginData, pluginDataKey::runtimeHiddenTargets);
    if (!hidden || !hidden->is_array() || hidden->empty())
        return false;
    const std::string canonical = canonicalTargetId(targetId);
    for (const Json &element : *hidden) {
        if (canonicalTargetId(valueText(element)) == canonical)
            return true;
    }
    return false;
}

ViewNode
NodePipeline::inspectableNativeNode(Json node,
                                     const std::function<ViewNode(const Json &effective)> &builder)
{
    return inspectableNativeNode(std::move(node), builder, DeferredMembers{});
}

// Does not pass through renderNode, so style rules and mutations are not applied; the builder sees
// bound value and overrides only.
ViewNode
NodePipeline::inspectableNativeNode(Json node,
                                     const std::function<ViewNode(const Json &effective)> &builder,
                                     const DeferredMembers &deferred)
{
    const std::string targetId = ids.ensureTargetId(node);
    if (isRuntimeHiddenTarget(targetId))
        return ViewNode::emptyBox();
    // The node belongs to this call, so the note holds a copy instead of a pointer, made before
    // the node is moved away.
    inspectable[targetId] = InspectableNode{nullptr, node, nullptr};
    Json effective = effectiveNode(std::move(node), targetId);
    // The record is made after the drawing, from the node itself: a piece may carry a whole
    // response body, which is then not copied for the record. Its place comes first, so the
    // registry lists it before the pieces drawn inside it.
    const UiTargetRegistration::PendingTarget pending =
        registration.beginRenderedTarget(effective, UiTargetSource::BuiltInPiece, deferred.digest);
    ViewNode view = builder(effective);
    const Json *type = findMember(effective, "type");
    view.measured =
        !(type && type->is_string() && type->get_ref<const std::string &>() == "hidden");
    // With a reused record the costly members are never fetched and the effective node is dropped.
    // Otherwise fill has to run before the node is moved into the record.
    if (!pending.reused) {
        if (deferred.fill)
            deferred.fill(targetId, effective);
        registration.finishRenderedTarget(pending, std::move(effective));
    }
    view.targetId = targetId;
    if (view.key.empty())
        view.key = targetId;
    return view;
}

void NodePipeline::registerUndrawnNativeNode(const std::string &targetId, std::uint64_t digest,
                                              const std::function<Json()> &makeNode,
                                              const std::function<void()> &inside)
{
    if (isRuntimeHiddenTarget(targetId))
        return;
    if (state.runtimeUi().hasNodeOverrides(targetId)) {
        // The record shows the overrides: it is made from the effective node.
        inspectableNativeNode(makeNode(), [&inside](const Json &) {
            inside();
            return ViewNode();
        });
        return;
    }
    // Comes before inside so that this target is handled ahead of the ones within it; makeNode is
    // put off until a new record is really needed.
    const bool reused = registration.reuseUnbuiltPiece(targetId, digest);
    inside();
    if (!reused) {
        Json node = makeNode();
        ids.ensureTargetId(node);
        registration.finishUnbuiltPiece(targetId, std::move(node));
    }
}

// An existing entry is overwritten, which is how the later of two nodes with one id wins.
void NodePipeline::noteInspectable(const std::string &targetId, const ShownNode &node)
{
    InspectableNode &entry = inspectable[targetId];
    if (node.source && node.source->is_object()) {
        entry = InspectableNode{node.source, Json(), nullptr};
        return;
    }
    entry = InspectableNode{nullptr, node.members, node.children};
}

// Works on a copy, so the caller may change the result. A node noted by its members gets its
// children put back. Whether it has an id is settled before the first write, so the pointer is not
// used on a changed node.
Json NodePipeline::inspectableNodeFor(const std::string &targetId) const
{
    const auto found = inspectable.find(targetId);
    if (found == inspectable.end())
        return nullptr;
    const InspectableNode &entry = found->second;
    Json node = entry.whole ? *entry.whole : entry.members;
    if (!entry.whole && entry.children)
        node["children"] = *entry.children;
    const Json *id = findMember(node, "id");
    const bool hasId = id && !id->is_null();
    node["targetId"] = targetId;
    if (!hasId)
        node["id"] = targetId;
    return node;
}

Json NodePipeline::inspectEffectiveNode(Json node)
{
    const std::string targetId = ids.ensureTargetId(node);
    return effectiveNode(std::move(node), targetId);
}

// The bound value is written before the overrides, so an override of "value" wins over it. A bind
// that reads as empty leaves the node's own value in place.
Json NodePipeline::effectiveNode(Json node, const std::string &targetId)
{
    RuntimeUiMutationController &runtimeUi = state.runtimeUi();
    if (const Json *bind = findMember(node, "bind"); bind && !bind->is_null()) {
        const std::string path = trimmedText(valueText(*bind));
        std::string boundValue = path.empty() ? std::string() : state.readBind(path);
        if (!boundValue.empty())
            node["value"] = std::move(boundValue);
    }
    // `node` carries the target id in `targetId` and `id` already (ensureTargetId).
    if (runtimeUi.hasNodeOverrides(targetId)) {
        const Json overrides = runtimeUi.nodeOverridesFor(targetId);
        if (!overrides.empty()) {
            // Copied first because the overrides may write over the id; both ids are restored
            // after the loop.
            const Json id = node["id"];
            for (const auto &[key, value] : overrides.items())
                node[key] = value;
            node["targetId"] = targetId;
            node["id"] = id;
        }
    }
    return node;
}

} // namespace ostrevan
