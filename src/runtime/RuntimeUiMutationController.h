#pragma once

#include "common/Json.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan {

// The changes that plugins and the user make to the drawn interface while the program runs,
// without touching the app definition: property overrides per target, structural mutations per
// target (replace the node, nodes before or after its children, empty it) and the hidden
// targets. Each renderer owns one; nothing in it is saved.
//
// Every target id is made canonical first (canonicalTargetId), so any alias of a target reaches
// the same entry. A change calls `onChanged` once, synchronously, after it took effect; the
// renderer's callback only posts a render, so operations may run during a build.
class RuntimeUiMutationController
{
public:
    explicit RuntimeUiMutationController(std::function<void()> onChanged);

    // The target's overrides become its old ones with every key of `overrides` written over
    // them (one level deep). An empty map still makes an (empty) entry.
    void setNodeOverrides(std::string_view targetId, const Json &overrides);
    // A copy of the target's overrides, or an empty map.
    Json nodeOverridesFor(std::string_view targetId) const;
    // Whether the target has an overrides entry, empty or not.
    bool hasNodeOverrides(std::string_view targetId) const;
    // Notifies only when the target had an entry.
    void clearNodeOverrides(std::string_view targetId);
    // Removes the overrides of every target whose canonical id passes `test`; notifies once when
    // anything was removed.
    void clearNodeOverridesWhere(const std::function<bool(const std::string &)> &test);

    // The target's mutation becomes its old one with every key of `patch` written over it.
    void setMutation(std::string_view targetId, const Json &patch);
    void replaceWith(std::string_view targetId, const Json &node);
    void empty(std::string_view targetId);
    // Puts `node` at the front of the target's prepend list (so A then B gives B, A).
    void prependNode(std::string_view targetId, const Json &node);
    // Puts `node` at the end of the target's append list.
    void appendNode(std::string_view targetId, const Json &node);
    // A copy of the target's mutation, or an empty map.
    Json mutationsFor(std::string_view targetId) const;
    // The stored mutation itself, or nullptr: for the pipeline, which only reads it.
    const Json *findMutations(std::string_view targetId) const;
    // Notifies only when the target had a mutation.
    void clearMutations(std::string_view targetId);
    // Drops `replaceWith` and `empty` from the target's mutation (the whole entry when nothing
    // else is left); notifies only when one of them was there.
    void clearBlockingMutations(std::string_view targetId);

    // Hides the target when `hidden` is the boolean true and shows it for any other value (the
    // text "true" included). Notifies also when nothing changed. Re-hiding keeps the first place.
    void setHidden(std::string_view targetId, const Json &hidden);
    // Canonical ids in the order in which they were first hidden.
    std::vector<std::string> hiddenTargets() const { return hidden; }
    bool isHidden(std::string_view targetId) const;
    // Shows every target; notifies also when none was hidden.
    void showAll();
    // Drops every override, mutation and hidden target; notifies.
    void resetAll();

private:
    void notify();
    static Json *entry(Json &map, const std::string &key);
    static const Json *entry(const Json &map, const std::string &key);

    std::function<void()> onChanged;
    std::vector<std::string> hidden;
    // Canonical target id -> property map / mutation map; insertion ordered.
    Json nodeOverrides = Json::object();
    Json mutations = Json::object();
};

} // namespace ostrevan
