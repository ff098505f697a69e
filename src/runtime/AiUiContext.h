#pragma once

#include "common/Json.h"

#include <cstddef>

namespace ostrevan {

// The UI context: one map that projects the app definition for lookups by id and for the AI
// plugin builder. It lists every map of the definition as a target entry (selector, classes,
// aliases, role, path), the entries that can be pressed, the placements where plugin code can
// add UI, a target registry that merges the live UI target registry with these entries and four
// fixed core entries, the targets grouped by role, and fixed instructions for a model.
//
// It is built afresh on every call and changes nothing.
class AiUiContext
{
public:
    // The context keeps the first this many node and action entries (the walk covers the whole
    // definition; the targets by role pick from all of it).
    static constexpr std::size_t nodeLimit = 260;
    static constexpr std::size_t actionLimit = 160;
    // Entries per role in `targetsByRole`.
    static constexpr std::size_t roleLimit = 20;
    // Plugins build the definition: maps and lists nested deeper than this are not walked, so a
    // pathological definition cannot exhaust the stack.
    static constexpr int depthLimit = 1000;

    // The context of `appDefinition`, with `liveRecords` (target id -> UiTargetRecord, in
    // registry order) as the first layer of its target registry.
    // `wholeRecords` holds, by id, records of `liveRecords` as readers see them (with the texts
    // the registry holds apart): they take those records' places.
    static Json build(const Json &appDefinition, const Json &liveRecords,
                      const Json &wholeRecords = Json::object());

    // The role of a node from the words in its id, type, texts, command and action.
    static std::string roleOf(const Json &node);
};

} // namespace ostrevan
