#pragma once

#include "automation/InspectorSheet.h"
#include "common/Json.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>

namespace ostrevan {

class RuntimeRendererState;

// The component inspector of one renderer: what the "Component Inspect" dialog computes and
// does. Opening it reads the inspected node afresh (bound value and runtime overrides) and
// records a readValue step; an edit goes where the control's data lives (its bind, the active
// request, a key/value table cell), becomes a runtime node override of the control, is stored
// as the plugin-bus variable "ui.<id>.<property>" and is announced on the bus channel
// "ui.changed". It keeps nothing between openings.
//
// A secret input (the AI builder's key field, a password input) keeps its value to itself: the
// sheet masks it, the readValue step carries none, and the bus gets the mask in its place.
class ComponentInspector
{
public:
    explicit ComponentInspector(RuntimeRendererState &state);
    ~ComponentInspector();
    ComponentInspector(const ComponentInspector &) = delete;
    ComponentInspector &operator=(const ComponentInspector &) = delete;

    // The sheet of a node as the renderer handed it over (its `targetId` set), computed once;
    // records the readValue step of the opening.
    InspectorSheet openInspector(const Json &node);

    // The text of `property` now: a bound node's bind, else an input's text, for "value"; else
    // the first of the property, "value", "text" and "label" that the node has.
    std::string inspectCurrentValueFor(const Json &node, const std::string &property);

    // "Update": the typed value written to the bind (property "value" of a bound node), or
    // applied to the workspace and laid over the node with its mirror properties; then the bus
    // variable, the "ui.changed" event, a save, a rebuild and the message
    // "Updated <property> and published <bus variable>". An empty property does nothing.
    QCoro::Task<> updateInspectedNodeValue(Json node, std::string property, std::string valueText,
                                           std::string targetId);
    // What an edit of a core input, the body or headers editor or a key/value cell changes in
    // the active request; nothing for other targets or without an active request.
    QCoro::Task<> applyInspectorValueToNativeState(Json node, Json value, std::string property,
                                                   std::string text, std::string targetId);
    // "Save Raw Node": every key whose value the text changes (and its mirrors) laid over the
    // node, applied to the workspace and published, one event per key.
    QCoro::Task<> saveRawInspectedNode(Json node, std::string rawText, std::string targetId);
    // The raw field's text after an Update: the node of the opening made effective again.
    std::string rawNodeAfterUpdate(const Json &node, const std::string &targetId);

    // Puts the text on the clipboard and says "Copied inspect info".
    void copyInspectorText(const std::string &text);

    // Shows a transient message at the bottom of the window; nothing until the window installs
    // it.
    std::function<void(const std::string &message)> showMessage;

private:
    QCoro::Task<> publishChange(std::string targetId, std::string property, Json value, bool secret,
                                const Json &node);
    void tell(const std::string &message);

    RuntimeRendererState &state;
    // Cleared when the inspector goes: a step that ends later does nothing more.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace ostrevan
