#pragma once

#include "common/Json.h"

#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

// Everything the "Component Inspect" dialog shows, computed once when it opens: the identity
// rows, the node's fields, the prompt for the AI plugin builder, the command bodies that
// address the control through the plugin selector API and the texts its fields start with.
// The value of a secret input is masked in all of them.
struct InspectorSheet
{
    std::string targetId;
    // The node as the inspector edits it (bound value and overrides applied), and as it is shown
    // (the same, with a secret input's value masked).
    Json node;
    Json shownNode;
    bool secret = false;

    // Label and value, in order: "Type", "ID", "Target", "Bind", "Selector", "Value", "Bus var".
    std::vector<std::pair<std::string, std::string>> rows;
    // Key and shown value of every field of the node but "children", "action" and "payload".
    std::vector<std::pair<std::string, std::string>> nodeFields;
    std::string prompt;
    // Title and text: "Set Its Value", "Set Property Exactly", "Capture Its Value", "Wait Until
    // Value Matches", "Listen For Manual Update", "Click This Target".
    std::vector<std::pair<std::string, std::string>> blocks;
    std::string copyAllText;

    std::string bind;
    std::string property;
    std::string currentValue;
    std::string busVariable;
    std::string rawNode;
};

// The sheet of `node` (the effective node, its `targetId` canonical) whose `property` reads
// `currentValue` now. `handed` is the node as the renderer handed it over: the prompt and the
// copy-all text name its type and id.
InspectorSheet makeInspectorSheet(const Json &handed, const Json &node, const std::string &targetId,
                                  const std::string &property, const std::string &currentValue);

// How the dialog shows one node field: maps and lists as JSON with two-blank indentation, null
// as nothing, anything else as text; "-" for an empty result.
std::string inspectorFieldText(const Json &value);

} // namespace ostrevan
