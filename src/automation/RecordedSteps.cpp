#include "automation/RecordedSteps.h"

#include "ai/AiServiceCopy.h"
#include "common/Clock.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"
#include "runtime/UiTargetIds.h"

#include <algorithm>

namespace ostrevan::recordedSteps {
namespace {

const Json *presentMember(const Json &fields, std::string_view key)
{
    const Json *member = findMember(fields, key);
    return member && !member->is_null() ? member : nullptr;
}

bool isBlankText(const std::string &text)
{
    return trimmedView(text).empty();
}

bool isTrueMember(const Json &node, std::string_view key)
{
    const Json *member = findMember(node, key);
    return member && member->is_boolean() && member->get<bool>();
}

// The target id of a step, absent and empty alike: "".
std::string stepTargetId(const Json &step)
{
    const Json *member = findMember(step, "targetId");
    return member && member->is_string() ? member->get<std::string>() : std::string();
}

} // namespace

bool isSecretInput(const std::string &targetId, const Json *node)
{
    if (targetId == AiServiceCopy::builderKeyFieldId)
        return true;
    if (!node || !node->is_object())
        return false;
    for (const char *key : {"targetId", "id"}) {
        if (textOr(*node, key, std::string()) == AiServiceCopy::builderKeyFieldId)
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
    const Json *givenNode = presentMember(fields, "node");
    const Json *node = givenNode && givenNode->is_object() ? givenNode : nullptr;

    std::string targetId;
    if (const Json *given = findMember(fields, "targetId"); given && !given->is_null())
        targetId = valueText(*given);
    else if (node)
        targetId = textOr(*node, "targetId", textOr(*node, "id", std::string()));
    targetId = trimmedText(targetId);

    if (!givenNode && !targetId.empty() && lookup) {
        const Json *record = lookup(targetId);
        node = record && record->is_object() ? record : nullptr;
    }

    const std::string label = node ? nodeLabelForTarget(*node) : std::string();
    std::string bind;
    if (const Json *given = presentMember(fields, "bind"))
        bind = trimmedText(valueText(*given));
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
    if (!steps.is_array()) {
        steps = Json::array();
    } else if (std::any_of(steps.begin(), steps.end(),
                           [](const Json &item) { return !item.is_object(); })) {
        Json maps = Json::array();
        for (Json &item : steps) {
            if (item.is_object())
                maps.push_back(std::move(item));
        }
        steps = std::move(maps);
    }
    const std::string kind = lenientText(step, "kind");
    const bool coalesces = (kind == "setValue" || kind == "setText") && !steps.empty() &&
                           lenientText(steps.back(), "kind") == kind &&
                           stepTargetId(steps.back()) == stepTargetId(step);
    if (coalesces)
        steps.back() = std::move(step);
    else
        steps.push_back(std::move(step));
    if (steps.size() > limit) {
        auto &list = steps.get_ref<Json::array_t &>();
        list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - limit));
    }
}

} // namespace ostrevan::recordedSteps
