#include "automation/RecordingConversion.h"

#include "common/Clock.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"

namespace ostrevan::recordingConversion {
namespace {

std::string kindOf(const Json &step)
{
    return textOr(step, "kind", {});
}

// A JavaScript string literal of `text`, by the JSON encoder.
std::string jsString(const std::string &text)
{
    return dumpJson(Json(text));
}

// A member as JSON, an empty map when absent or null.
const Json &mapOr(const Json &step, std::string_view key, const Json &emptyMap)
{
    const Json *member = findMember(step, key);
    return member && !member->is_null() ? *member : emptyMap;
}

bool hasText(const Json &action, std::string_view key)
{
    const Json *member = findMember(action, key);
    return member && member->is_string() && !member->get_ref<const std::string &>().empty();
}

// The step's selector: `selector`, else "#" and the target id, else the empty text.
std::string selectorOf(const Json &step)
{
    if (const Json *selector = findMember(step, "selector"); selector && !selector->is_null())
        return valueText(*selector);
    const std::string targetId = textOr(step, "targetId", {});
    return targetId.empty() ? std::string() : "#" + targetId;
}

} // namespace

std::string stableRecordedTargetId(const Json &step)
{
    const std::string command = trimmedText(textOr(step, "command", {}));
    const std::string targetId = trimmedText(textOr(step, "targetId", {}));
    const std::string label = lowerAscii(trimmedText(textOr(step, "label", {})));
    if (command == "core.request.send" || command == "core.request.sendButton" ||
        targetId == "sendButton" || targetId == "core.request.sendButton" || label == "send")
        return "core.request.sendButton";
    return targetId;
}

Json recordedStepAction(const Json &step)
{
    const Json emptyMap = Json::object();
    const std::string kind = kindOf(step);
    const std::string target = stableRecordedTargetId(step);
    const std::string value = textOr(step, "value", {});
    const auto targeted = [&](const char *action) {
        return Json{{"__action", action}, {"targetId", target}};
    };
    if (kind == "click")
        return targeted("triggerTarget");
    if (kind == "setValue" || kind == "setText") {
        Json action = targeted(kind == "setValue" ? "ui.setValue" : "ui.setText");
        action["value"] = value;
        return action;
    }
    if (kind == "readValue")
        return Json::object();
    if (kind == "setProps") {
        Json action = targeted("ui.setProps");
        action["props"] = mapOr(step, "props", emptyMap);
        return action;
    }
    for (const char *simple : {"remove", "hide", "show", "empty"}) {
        if (kind == simple)
            return targeted(("ui." + kind).c_str());
    }
    if (kind == "append" || kind == "prepend" || kind == "replaceWith") {
        Json action = targeted(("ui." + kind).c_str());
        action["node"] = mapOr(step, "node", emptyMap);
        return action;
    }
    if (kind == "command") {
        Json action{{"__action", "runCommand"}, {"command", textOr(step, "command", {})}};
        if (const Json *payload = findMember(step, "payload"))
            action["payload"] = *payload;
        return action;
    }
    std::string property = textOr(step, "property", {});
    if (!findMember(step, "property") || findMember(step, "property")->is_null())
        property = "label";
    Json action = targeted("ui.setProps");
    action["props"] = Json{{property, value}};
    return action;
}

Json keptReplayActions(const Json &steps)
{
    Json actions = Json::array();
    if (!steps.is_array())
        return actions;
    for (const Json &step : steps) {
        if (!step.is_object())
            continue;
        Json action = recordedStepAction(step);
        if (hasText(action, "targetId") || hasText(action, "command"))
            actions.push_back(std::move(action));
    }
    return actions;
}

Json driverScenarioForSteps(const Json &steps, std::optional<std::string> runId)
{
    Json scenario = Json::object();
    scenario["runId"] =
        runId ? *runId : "recorded-workflow-" + std::to_string(clock().nowMicros() / 1000);
    scenario["record"] = true;
    scenario["captureEveryStep"] = true;
    scenario["steps"] = keptReplayActions(steps);
    return scenario;
}

std::string recordingReplayCommandBody(const Json &steps)
{
    return "return {\n  __action: \"multi\",\n  actions: " + dumpJson(keptReplayActions(steps), 2) +
           "\n};";
}

std::string recordedStepCommand(const Json &step)
{
    const Json emptyMap = Json::object();
    const std::string kind = kindOf(step);
    const std::string s = jsString(selectorOf(step));
    const std::string v = jsString(textOr(step, "value", {}));
    const std::string select = "ctx.dollar(" + s + ")";
    const std::string tail = ";\nreturn " + select + ";";
    if (kind == "click")
        return select + ".click()" + tail;
    if (kind == "setValue")
        return select + ".val(" + v + ")" + tail;
    if (kind == "setText")
        return select + ".text(" + v + ")" + tail;
    if (kind == "setProps")
        return "return {\n  __action: \"ui.setProps\",\n  targetId: " +
               jsString(textOr(step, "targetId", {})) +
               ",\n  props: " + dumpJson(mapOr(step, "props", emptyMap)) + "\n};";
    if (kind == "remove" || kind == "hide" || kind == "show" || kind == "empty")
        return select + "." + kind + "()" + tail;
    if (kind == "append" || kind == "prepend" || kind == "replaceWith")
        return select + "." + kind + "(" + dumpJson(mapOr(step, "node", emptyMap)) + ")" + tail;
    if (kind == "command")
        return "return {\n  __action: \"runCommand\",\n  command: " +
               jsString(textOr(step, "command", {})) +
               ",\n  payload: " + dumpJson(mapOr(step, "payload", emptyMap)) + "\n};";
    const Json *property = findMember(step, "property");
    const std::string p =
        property && !property->is_null() ? valueText(*property) : std::string("label");
    if (p.empty())
        return "// Recorded step could not be converted automatically.";
    return select + ".attr(" + jsString(p) + ", " + v + ")" + tail;
}

std::string recordedStepSummary(const Json &step)
{
    const std::string sel = selectorOf(step);
    const Json *kindMember = findMember(step, "kind");
    const std::string kind =
        kindMember && !kindMember->is_null() ? valueText(*kindMember) : std::string("action");
    const std::string label = textOr(step, "label", {});
    const std::string value = textOr(step, "value", {});
    if (kind == "click")
        return "Click " + sel + (label.empty() ? std::string() : " (" + label + ")");
    if (kind == "setValue") {
        const std::string bind = textOr(step, "bind", {});
        return "Set " + (bind.empty() ? sel : bind) + " to " + value;
    }
    if (kind == "setText")
        return "Set label/text on " + sel + " to " + value;
    if (kind == "setProps")
        return "Update properties on " + sel;
    if (kind == "remove")
        return "Remove " + sel;
    if (kind == "hide")
        return "Hide " + sel;
    if (kind == "show")
        return "Show " + sel;
    if (kind == "append")
        return "Append a child into " + sel;
    if (kind == "command")
        return "Run command " + textOr(step, "command", {}) + " from " + sel;
    return kind + " " + sel;
}

std::string recordingAiPrompt(const Json &steps)
{
    Json list = Json::array();
    if (steps.is_array()) {
        for (const Json &step : steps) {
            if (step.is_object())
                list.push_back(step);
        }
    }
    std::string prompt;
    const auto line = [&prompt](const std::string &text) { prompt += text + "\n"; };
    line("Please build me a plugin that repeats the app workflow I just recorded.");
    line("");
    line("Create a visible button named \"Replay recorded workflow\".");
    line("When clicked, run these steps in this exact order.");
    line("Use the recommended replay command body below. Do not copy the per-step examples as "
         "separate early returns.");
    line("If the recording includes readValue steps, read those selectors at runtime with "
         "ctx.dollar(selector).val(); use the value in the popup, comparison, or later update "
         "the user asks for.");
    line("For response text, prefer recorded line selectors such as #response.body.line.1 when "
         "present; use #response.body only when the whole response body was inspected.");
    line("");
    line("Recommended replay command body:");
    line(recordingReplayCommandBody(list));
    line("");
    line("Recorded steps:");
    std::size_t number = 0;
    for (const Json &step : list) {
        line("");
        line(std::to_string(++number) + ". " + recordedStepSummary(step));
        line("Metadata:");
        line(dumpJson(step, 2));
        line("Reference snippet for this single step only:");
        line(recordedStepCommand(step));
    }
    line("");
    line("Full raw recording JSON:");
    line(dumpJson(list, 2));
    return prompt;
}

} // namespace ostrevan::recordingConversion
