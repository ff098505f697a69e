#pragma once

#include "common/Json.h"

#include <functional>
#include <string>

namespace ostrevan {

class UiTargetRegistry;

// Reads the UI target registry and the current app definition: the record of an id, the
// definition's node of an id, the two joined, the records a node refers to, and the targets that
// best match a free text. Nothing here changes a record.
class UiTargetLookup
{
public:
    // `appDefinition` gives the current published app definition.
    UiTargetLookup(UiTargetRegistry &registry, std::function<const Json &()> appDefinition);

    // The record under the trimmed id, else under its canonical id; null for a blank id or when
    // neither is registered. The record itself, not a copy.
    const Json *uiTargetRecordFor(const std::string &id);
    // A copy of the first node of the definition (depth first, every map, in key order) whose
    // `id` or `targetId` as text equals the trimmed id exactly, with `targetId` and `id` filled;
    // null when none.
    Json currentAppDefinitionNodeForTarget(const std::string &id) const;
    bool currentAppDefinitionContainsTarget(const std::string &id) const;
    // The record joined with the definition's node (the node's values win, unless only the
    // record knows the bind), either alone when the other is missing, or null.
    Json uiTargetRecordWithCurrentFallback(const std::string &id);
    // id -> record for the node's own id and target id and the input and delete ids its payload
    // (and its payload rows) name, in that order, each once.
    Json uiTargetRegistryProjectionForNode(const Json &node);
    // Every registered target scoring at least 120 against the slug of `text`, as a copy with
    // `targetId` and `score`, best first (ties by target id). Empty for a text without letters or
    // digits.
    Json findUiTargetCandidates(const std::string &text) const;

private:
    UiTargetRegistry &registry;
    std::function<const Json &()> appDefinition;
};

} // namespace ostrevan
