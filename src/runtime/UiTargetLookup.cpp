#include "runtime/UiTargetLookup.h"

#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"
#include "runtime/ShellTargets.h"
#include "runtime/UiTargetIds.h"
#include "runtime/UiTargetRegistry.h"

#include <algorithm>
#include <set>

namespace ostrevan {

UiTargetLookup::UiTargetLookup(UiTargetRegistry &registry,
                               std::function<const Json &()> appDefinition)
    : registry(registry), appDefinition(std::move(appDefinition))
{}

const Json *UiTargetLookup::uiTargetRecordFor(const std::string &id)
{
    const std::string trimmed = trimmedText(id);
    if (trimmed.empty())
        return nullptr;
    if (const Json *record = registry.find(trimmed))
        return record;
    return registry.find(canonicalTargetId(trimmed));
}

namespace {

const Json *findDefinitionNode(const Json &value, const std::string &id)
{
    if (value.is_object()) {
        if (textOr(value, "id", {}) == id || textOr(value, "targetId", {}) == id)
            return &value;
        for (const auto &[key, member] : value.items()) {
            if (const Json *found = findDefinitionNode(member, id))
                return found;
        }
    } else if (value.is_array()) {
        for (const Json &element : value) {
            if (const Json *found = findDefinitionNode(element, id))
                return found;
        }
    }
    return nullptr;
}

} // namespace

Json UiTargetLookup::currentAppDefinitionNodeForTarget(const std::string &id) const
{
    const std::string trimmed = trimmedText(id);
    if (trimmed.empty())
        return nullptr;
    const Json *found = findDefinitionNode(appDefinition(), trimmed);
    if (!found)
        return nullptr;
    Json node = *found;
    const Json *targetId = findMember(*found, "targetId");
    const Json *ownId = findMember(*found, "id");
    const Json target = targetId && !targetId->is_null() ? *targetId : (ownId ? *ownId : Json());
    node["targetId"] = target;
    node["id"] = ownId && !ownId->is_null() ? *ownId : target;
    return node;
}

bool UiTargetLookup::currentAppDefinitionContainsTarget(const std::string &id) const
{
    const std::string trimmed = trimmedText(id);
    return !trimmed.empty() && findDefinitionNode(appDefinition(), trimmed);
}

Json UiTargetLookup::uiTargetRecordWithCurrentFallback(const std::string &id)
{
    const Json *found = uiTargetRecordFor(id);
    const Json node = currentAppDefinitionNodeForTarget(id);
    if (!found)
        return node;
    // With the texts the registry holds apart (a long response body) in their places.
    Json record = registry.whole(*found);
    if (node.is_null())
        return record;
    const std::string nodeBind = trimmedText(textOr(node, "bind", {}));
    const std::string recordBind = trimmedText(textOr(record, "bind", {}));
    const bool recordFirst = nodeBind.empty() && !recordBind.empty();
    Json joined = recordFirst ? node : record;
    for (const auto &[key, value] : (recordFirst ? record : node).items())
        joined[key] = value;
    return joined;
}

Json UiTargetLookup::uiTargetRegistryProjectionForNode(const Json &node)
{
    Json result = Json::object();
    const auto offer = [&](const Json *value) {
        if (!value || value->is_null())
            return;
        const std::string id = trimmedText(valueText(*value));
        if (id.empty() || result.contains(id))
            return;
        if (const Json *record = uiTargetRecordFor(id))
            result[id] = registry.whole(*record);
    };
    offer(findMember(node, "id"));
    offer(findMember(node, "targetId"));
    const Json *payload = findMember(node, "payload");
    if (!payload || !payload->is_object())
        return result;
    for (const char *key : {"targetId", "id", "keyInputId", "valueInputId", "deleteButtonId"})
        offer(findMember(*payload, key));
    if (const Json *rows = findMember(*payload, "rows"); rows && rows->is_array()) {
        for (const Json &row : *rows) {
            if (!row.is_object())
                continue;
            for (const char *key : {"keyInputId", "valueInputId", "deleteButtonId"})
                offer(findMember(row, key));
        }
    }
    return result;
}

namespace {

std::vector<std::string> dashParts(const std::string &slug)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = slug.find('-', start);
        parts.push_back(slug.substr(start, dash == std::string::npos ? dash : dash - start));
        if (dash == std::string::npos)
            return parts;
        start = dash + 1;
    }
}

} // namespace

Json UiTargetLookup::findUiTargetCandidates(const std::string &text) const
{
    const std::string q = slugTargetPart(text);
    Json candidates = Json::array();
    if (q.empty())
        return candidates;
    const std::vector<std::string> parts = dashParts(q);
    std::vector<std::pair<std::int64_t, Json>> scored;
    for (const auto &[key, record] : registry.records().items()) {
        if (!record.is_object())
            continue;
        std::vector<std::string> terms = {key};
        for (const char *field : {"id", "label", "role", "type", "selector"})
            terms.push_back(textOr(record, field, {}));
        if (const Json *aliases = findMember(record, "aliases"); aliases && aliases->is_array()) {
            for (const Json &alias : *aliases)
                terms.push_back(valueText(alias));
        }
        std::set<std::string> slugs;
        std::string joined;
        for (const std::string &term : terms) {
            std::string slug = slugTargetPart(term);
            if (slug.empty())
                continue;
            joined += (joined.empty() ? "" : " ") + slug;
            slugs.insert(std::move(slug));
        }
        std::int64_t score = 0;
        if (slugTargetPart(key) == q)
            score += 1000;
        if (slugTargetPart(textOr(record, "label", {})) == q)
            score += 800;
        if (slugs.count(q))
            score += 500;
        if (joined.find(q) != std::string::npos)
            score += 250;
        for (const std::string &part : parts) {
            if (slugs.count(part))
                score += 40;
            if (joined.find(part) != std::string::npos)
                score += 10;
        }
        const Json *clickable = findMember(record, "clickable");
        if (clickable && clickable->is_boolean() && clickable->get<bool>())
            score += 75;
        const Json *action = findMember(record, "action");
        const Json *command = findMember(record, "command");
        if ((action && action->is_object()) || (command && !command->is_null()))
            score += 75;
        if (score < 120)
            continue;
        Json candidate = registry.whole(record);
        candidate["targetId"] = key;
        candidate["score"] = score;
        scored.emplace_back(score, std::move(candidate));
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second.at("targetId").template get<std::string>() <
               b.second.at("targetId").template get<std::string>();
    });
    for (auto &[score, candidate] : scored)
        candidates.push_back(std::move(candidate));
    return candidates;
}

} // namespace ostrevan
