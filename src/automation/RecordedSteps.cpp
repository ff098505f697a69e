/*
 * Builds JSON records of interface actions and appends them to a bounded list. `make` settles the
 * target id first, then finds the node, and from both derives label, bind and type; fields without
 * content are left out of the step. `add` tidies the list, merges repeated edits of one target and
 * drops the oldest entries beyond the limit. The secret check is shared with `make`, which
 * withholds the "value" field for such inputs.
 */
#include "automation/RecordedSteps.h"
#include "common/JsonRead.h"
#include "runtime/SecretInputIds.h"

#include "ai/AiServiceCopy.h"
#include "common/Clock.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"
#include "runtime/UiTargetIds.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ostrevan::recordedSteps {
namespace {

bool isBlankText(const std::string &text)
{
    return trimmedView(text).empty();
}

// The target id of a step, absent and empty alike: "".
std::string stepTargetId(const Json &step)
{
    const Json *member = findMember(step, "targetId");
    return member && member->is_string() ? member->get<std::string>() : std::string();
}

} // namespace

// The id is tested first, so a known secret id is recognised even with a null node. After that one
// sign in the node is enough: its own ids, a password type or one of the masking flags.
bool isSecretInput(const std::string &targetId, const Json *node)
{
    if (isSecretInputId(targetId))
        return true;
    if (!node || !node->is_object())
        return false;
    for (const char *key : {"targetId", "id"}) {
        if (isSecretInputId(textOr(*node, key, std::string())))
            return true;
    }
    return textOr(*node, "type", std::string()) == "password" ||
           textOr(*node, "inputType", std::string()) == "password" ||
           isTrueMember(*node, "password") || isTrueMember(*node, "obscureText") ||
           isTrueMember(*node, "obscure");
}

Json make(const std::string &kind, const Json &fields, const RecordLookup &lookup,
          std::int64_t atMicros)
{
    // Two pointers on purpose: a given "node" that is not a map counts as no node, yet still
    // prevents the lookup below.
    const Json *givenNode = presentMember(fields, "node");
    const Json *node = givenNode && givenNode->is_object() ? givenNode : nullptr;

    std::string targetId;
    // An explicit id wins over the node's, even when it is blank after trimming. Otherwise the
    // node's "targetId" is used, then its "id".
    if (const Json *given = findMember(fields, "targetId"); given && !given->is_null())
        targetId = valueText(*given);
    else if (node)
        targetId = textOr(*node, "targetId", textOr(*node, "id", std::string()));
    targetId = trimmedText(targetId);

    // Must come before the label, bind and secret checks, which all read the node found here.
    if (!givenNode && !targetId.empty() && lookup) {
        const Json *record = lookup(targetId);
        node = record && record->is_object() ? record : nullptr;
    }

    const std::string label = node ? nodeLabelForTarget(*node) : std::string();
    std::string bind;
    if (const Json *given = presentMember(fields, "bind"))
        bind = trimmedText(valueText(*given));
    // A blank bind in the fields counts as absent, so the node's own bind takes over.
    if (bind.empty() && node)
        bind = textOr(*node, "bind", std::string());

    Json step = Json::object();
    step["kind"] = kind;
    step["at"] = isoUtc(atMicros);
    if (!targetId.empty()) {
        step["targetId"] = targetId;
        step["selector"] = "#" + targetId;
    }
    if (node) {
        if (const Json *type = presentMember(*node, "type"))
            step["type"] = *type;
    }
    if (!isBlankText(label))
        step["label"] = label;
    if (!isBlankText(bind))
        step["bind"] = bind;
    if (const Json *property = presentMember(fields, "property")) {
        const std::string text = trimmedText(valueText(*property));
        if (!text.empty())
            step["property"] = text;
    }
    if (const Json *value = presentMember(fields, "value"); value && !isSecretInput(targetId, node))
        step["value"] = *value;
    if (const Json *props = presentMember(fields, "props"))
        step["props"] = *props;
    // The step's "node" is the child being handled, not the target: the "node" in the fields only
    // supplies type, label and bind.
    if (const Json *child = presentMember(fields, "childNode"))
        step["node"] = *child;
    if (const Json *command = presentMember(fields, "command")) {
        const std::string text = trimmedText(valueText(*command));
        if (!text.empty())
            step["command"] = text;
    }
    if (const Json *payload = presentMember(fields, "payload"))
        step["payload"] = *payload;
    return step;
}

void add(Json &steps, Json step)
{
    if (!steps.is_array())
        steps = Json::array();
    auto &list = steps.get_ref<Json::array_t &>();
    // Only a recording written by others holds items that are not maps.
    for (const Json &item : list) {
        // One sweep removes every item that is not a map. The loop must end right after it, since
        // erasing invalidates its iterators.
        if (!item.is_object()) {
            std::erase_if(list, [](const Json &entry) { return !entry.is_object(); });
            break;
        }
    }
    const std::string kind = lenientText(step, "kind");
    // Only the last step is compared, so typing "a", "ab", "abc" into one field leaves a single
    // step with "abc", while a click in between keeps the edits apart. Two steps without a target
    // id count as the same target.
    const bool coalesces = (kind == "setValue" || kind == "setText") && !list.empty() &&
                           lenientText(list.back(), "kind") == kind &&
                           stepTargetId(list.back()) == stepTargetId(step);
    if (coalesces)
        list.back() = std::move(step);
    else
        list.push_back(std::move(step));
    // The oldest steps sit at the front; a list two over the limit loses its first two.
    if (list.size() > limit)
        list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - limit));
}

} // namespace ostrevan::recordedSteps
