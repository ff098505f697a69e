#include "runtime/RuntimeUiMutationController.h"

#include "common/DebugLog.h"
#include "runtime/RuntimeText.h"
#include "runtime/ShellTargets.h"

#include <algorithm>

namespace ostrevan {

RuntimeUiMutationController::RuntimeUiMutationController(std::function<void()> onChanged)
    : onChanged(std::move(onChanged))
{}

void RuntimeUiMutationController::notify()
{
    if (onChanged)
        onChanged();
}

Json *RuntimeUiMutationController::entry(Json &map, const std::string &key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &*found;
}

const Json *RuntimeUiMutationController::entry(const Json &map, const std::string &key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &*found;
}

void RuntimeUiMutationController::setNodeOverrides(std::string_view targetId, const Json &overrides)
{
    const std::string canonical = canonicalTargetId(targetId);
    Json next = Json::object();
    if (const Json *old = entry(nodeOverrides, canonical))
        next = *old;
    std::string keys;
    if (overrides.is_object()) {
        for (const auto &[key, value] : overrides.items()) {
            next[key] = value;
            keys += (keys.empty() ? "" : ",") + key;
        }
    }
    nodeOverrides[canonical] = std::move(next);
    debugPrint("RUNTIME OVERRIDE SET target=" + std::string(targetId) + " canonical=" + canonical +
               " keys=" + keys);
    notify();
}

Json RuntimeUiMutationController::nodeOverridesFor(std::string_view targetId) const
{
    const Json *found = entry(nodeOverrides, canonicalTargetId(targetId));
    return found ? *found : Json::object();
}

bool RuntimeUiMutationController::hasNodeOverrides(std::string_view targetId) const
{
    return !nodeOverrides.empty() && entry(nodeOverrides, canonicalTargetId(targetId));
}

void RuntimeUiMutationController::clearNodeOverrides(std::string_view targetId)
{
    if (nodeOverrides.erase(canonicalTargetId(targetId)) > 0)
        notify();
}

void RuntimeUiMutationController::clearNodeOverridesWhere(
    const std::function<bool(const std::string &)> &test)
{
    std::vector<std::string> removed;
    for (const auto &[key, value] : nodeOverrides.items()) {
        if (test(key))
            removed.push_back(key);
    }
    for (const std::string &key : removed)
        nodeOverrides.erase(key);
    if (!removed.empty())
        notify();
}

void RuntimeUiMutationController::setMutation(std::string_view targetId, const Json &patch)
{
    const std::string canonical = canonicalTargetId(targetId);
    Json next = Json::object();
    if (const Json *old = entry(mutations, canonical))
        next = *old;
    if (patch.is_object()) {
        for (const auto &[key, value] : patch.items())
            next[key] = value;
    }
    mutations[canonical] = std::move(next);
    debugPrint("RUNTIME MUTATION SET target=" + std::string(targetId) + " canonical=" + canonical +
               " patch=" + dumpJson(patch));
    notify();
}

void RuntimeUiMutationController::replaceWith(std::string_view targetId, const Json &node)
{
    setMutation(targetId, Json{{"replaceWith", node}});
}

void RuntimeUiMutationController::empty(std::string_view targetId)
{
    setMutation(targetId, Json{{"empty", true}});
}

namespace {

// The stored list under `key`, or an empty list when there is none or it is no list.
Json storedList(const Json *mutation, const char *key)
{
    const Json *list = mutation ? findMember(*mutation, key) : nullptr;
    return list && list->is_array() ? *list : Json::array();
}

} // namespace

void RuntimeUiMutationController::prependNode(std::string_view targetId, const Json &node)
{
    Json list = storedList(findMutations(targetId), "prepend");
    list.insert(list.begin(), node);
    setMutation(targetId, Json{{"prepend", std::move(list)}});
}

void RuntimeUiMutationController::appendNode(std::string_view targetId, const Json &node)
{
    Json list = storedList(findMutations(targetId), "append");
    list.push_back(node);
    setMutation(targetId, Json{{"append", std::move(list)}});
}

Json RuntimeUiMutationController::mutationsFor(std::string_view targetId) const
{
    const Json *entry = findMutations(targetId);
    return entry ? *entry : Json::object();
}

const Json *RuntimeUiMutationController::findMutations(std::string_view targetId) const
{
    if (mutations.empty())
        return nullptr;
    return entry(mutations, canonicalTargetId(targetId));
}

void RuntimeUiMutationController::clearMutations(std::string_view targetId)
{
    if (mutations.erase(canonicalTargetId(targetId)) > 0)
        notify();
}

void RuntimeUiMutationController::clearBlockingMutations(std::string_view targetId)
{
    const std::string canonical = canonicalTargetId(targetId);
    Json *found = entry(mutations, canonical);
    if (!found)
        return;
    Json copy = *found;
    const bool removed = copy.erase("replaceWith") + copy.erase("empty") > 0;
    if (!removed)
        return;
    if (copy.empty())
        mutations.erase(canonical);
    else
        *found = std::move(copy);
    notify();
}

void RuntimeUiMutationController::setHidden(std::string_view targetId, const Json &flag)
{
    const std::string canonical = canonicalTargetId(targetId);
    std::vector<std::string> next = hidden;
    const auto place = std::find(next.begin(), next.end(), canonical);
    if (flag.is_boolean() && flag.get<bool>()) {
        if (place == next.end())
            next.push_back(canonical);
    } else if (place != next.end()) {
        next.erase(place);
    }
    debugPrint("RUNTIME HIDDEN SET target=" + std::string(targetId) + " canonical=" + canonical +
               " hidden=" + valueText(flag) + " next=" + bracketList(next));
    hidden = std::move(next);
    notify();
}

bool RuntimeUiMutationController::isHidden(std::string_view targetId) const
{
    if (hidden.empty())
        return false;
    return std::find(hidden.begin(), hidden.end(), canonicalTargetId(targetId)) != hidden.end();
}

void RuntimeUiMutationController::showAll()
{
    hidden.clear();
    notify();
}

void RuntimeUiMutationController::resetAll()
{
    debugPrint("RUNTIME RESET ALL");
    hidden.clear();
    nodeOverrides = Json::object();
    mutations = Json::object();
    notify();
}

} // namespace ostrevan
