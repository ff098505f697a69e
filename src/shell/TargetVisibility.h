#pragma once

#include "common/Json.h"

#include <string>
#include <vector>

namespace ostrevan {

// What the target visibility dialog lists and changes: every target id of the definition's
// layout and of the UI target registry, with their style classes, and the plugin data entry
// "runtimeHiddenTargets", the canonical ids that the renderer leaves out.

// The ids at the head of the list, in this order, when they are present.
inline const std::vector<std::string> coreTargetIds = {
    "leftSidebar",  "mainPanel",  "rightPanel",    "requestList", "pluginList",
    "requestTopBar", "sendButton", "headersEditor", "bodyEditor",  "responseViewer"};

// The style classes of a node or record: `class`, `className` and `classes`, each a text (split
// at white space) or a list of them, nested lists included; sorted, without repeats.
std::vector<std::string> targetClassesOf(const Json &node);

// [{id, classes}]: every `targetId` and `id` of every map anywhere in the layout (payloads and
// actions included) and every key, `targetId` and `id` of the registry in `pluginData`, in
// canonical form; the core ids first, then the others by character code. Walks without
// recursion, so no nesting of plugin-made JSON can overflow the stack.
Json targetVisibilityEntries(const Json &definition, const Json &pluginData);

// Whether the filter (trimmed, lower case; empty keeps everything) occurs in the entry's id
// followed by its classes, each with a leading ".", joined by spaces, in lower case.
bool targetEntryMatches(const Json &entry, const std::string &filter);

// The hidden list of `pluginData` as canonical ids in their order, without repeats or empty
// ids; anything but a list counts as empty.
std::vector<std::string> hiddenTargetList(const Json &pluginData);

} // namespace ostrevan
