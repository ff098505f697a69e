#include "plugins/UiTargetTrigger.h"

#include "common/JsonRead.h"
#include "plugins/AppDefinitionBuilder.h"

#include "common/Failure.h"
#include "common/LogRedaction.h"
#include "common/Text.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QString>

#include <array>
#include <initializer_list>

// The trigger that presses a control of the app definition by a loose description.

namespace ostrevan {
namespace {

// A trigger whose target triggers another target stops after this many steps.
constexpr int kMaxUiTargetTriggerDepth = 8;

constexpr std::array<std::string_view, 5> candidateTextKeys = {"text", "value", "label", "title",
                                                               "description"};
// The members that make up a candidate's search text, in this order.
constexpr std::array<std::string_view, 7> searchTextKeys = {"id",    "type",  "text",       "value",
                                                            "label", "title", "description"};

std::string lowered(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
}

bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

// A map's printed text holds its keys and text values, so queries can match either.
std::string printedAction(const Json &candidate)
{
    const Json *action = presentMember(candidate, "action");
    if (!action)
        return {};
    return action->is_string() ? action->get<std::string>() : dumpJson(*action);
}

Json uiTargetMessage(const std::string &message)
{
    return Json{{"__action", "showMessage"}, {"title", "Plugin UI Target"}, {"message", message}};
}

} // namespace

UiTargetTrigger::UiTargetTrigger(PluginHostSeams &seams, const AppDefinitionBuilder &appDefinition)
    : seams(seams), appDefinition(appDefinition)
{
}

// --- UI target trigger ------------------------------------------------------------------------

void UiTargetTrigger::collectUiTargets(const Json &node, std::vector<Json> &targets)
{
    if (!node.is_object())
        return;
    const Json *action = presentMember(node, "action");
    const Json *command = presentMember(node, "command");
    if (presentMember(node, "id") || action || command) {
        Json candidate = Json::object();
        candidate["id"] = lenientText(node, "id");
        candidate["type"] = lenientText(node, "type");
        for (std::string_view key : candidateTextKeys)
            candidate[std::string(key)] = lenientText(node, key);
        if (action)
            candidate["action"] = *action;
        if (command)
            candidate["command"] = *command;
        std::string search;
        for (std::string_view key : searchTextKeys) {
            if (!presentMember(node, key))
                continue;
            if (!search.empty())
                search += ' ';
            search += lenientText(node, key);
        }
        candidate["searchText"] = lowered(search);
        targets.push_back(std::move(candidate));
    }
    if (const Json *layout = presentMember(node, "layout"))
        collectUiTargets(*layout, targets);
    if (const Json *children = findMember(node, "children"); children && children->is_array()) {
        for (const Json &child : *children)
            collectUiTargets(child, targets);
    }
}

int UiTargetTrigger::scoreUiTarget(const Json &candidate, std::string_view query)
{
    const QString q = QString::fromStdString(trimmedText(query)).toLower();
    if (q.isEmpty())
        return 0;
    const std::string needle = q.toStdString();
    const std::string id = lowered(lenientText(candidate, "id"));
    const std::string action = lowered(printedAction(candidate));
    const std::string search = lowered(lenientText(candidate, "searchText"));

    int score = 0;
    if (id == needle)
        score += 1000;
    if (action == needle)
        score += 900;
    if (contains(id, needle))
        score += 500;
    if (contains(action, needle))
        score += 450;
    if (contains(search, needle))
        score += 300;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &wordText : q.split(blanks, Qt::SkipEmptyParts)) {
        const std::string word = wordText.toStdString();
        if (contains(id, word))
            score += 80;
        if (contains(action, word))
            score += 70;
        if (contains(search, word))
            score += 50;
    }
    if (lowered(lenientText(candidate, "type")) == "button")
        score += 25;
    return score;
}

void UiTargetTrigger::setRendererPress(QObject *owner, RendererPress press)
{
    pressOwner = owner;
    rendererPress = std::move(press);
}

QCoro::Task<bool> UiTargetTrigger::pressInRenderer(std::string target)
{
    if (!pressOwner || !rendererPress || pressesInRenderer >= kMaxUiTargetTriggerDepth)
        co_return false;
    ++pressesInRenderer;
    const auto release = qScopeGuard([this] { --pressesInRenderer; });
    QCoro::Task<bool> press = rendererPress(std::move(target));
    co_return co_await press;
}

QCoro::Task<Json> UiTargetTrigger::triggerUiTarget(std::string query)
{
    std::set<std::string> visited;
    co_return co_await triggerUiTargetStep(std::move(query), visited, 0);
}

QCoro::Task<Json> UiTargetTrigger::triggerUiTargetStep(std::string query,
                                                      std::set<std::string> &visited, int depth)
{
    // A target whose action triggers targets by query can lead back to itself: every query
    // is pressed once per trigger, and a chain ends after a fixed number of steps.
    const std::string visitKey = lowered(trimmedText(query));
    if (depth >= kMaxUiTargetTriggerDepth || !visited.insert(visitKey).second) {
        safeDebugPrint("PLUGIN UI TARGET CHAIN STOPPED: " + query);
        co_return uiTargetMessage("UI target \"" + query +
                                  "\" was not triggered: the targets lead back to one already "
                                  "triggered or more than " +
                                  std::to_string(kMaxUiTargetTriggerDepth) + " deep.");
    }

    std::vector<Json> targets;
    collectUiTargets(appDefinition.appDefinition(), targets);
    const Json *best = nullptr;
    int bestScore = 0;
    for (const Json &target : targets) {
        // The first of equal scores wins: document order decides among equals.
        const int score = scoreUiTarget(target, query);
        if (!best || score > bestScore) {
            best = &target;
            bestScore = score;
        }
    }

    safeDebugPrint("PLUGIN UI TARGET QUERY: " + query);
    if (!best) {
        safeDebugPrint("PLUGIN UI TARGET MATCH: none");
    } else {
        Json match = Json::object();
        for (std::string_view key :
             {"id", "type", "text", "value", "label", "title", "description"})
            match[std::string(key)] = best->at(std::string(key));
        const Json *action = presentMember(*best, "action");
        match["action"] = action ? *action : Json(nullptr);
        match["score"] = bestScore;
        safeDebugPrint("PLUGIN UI TARGET MATCH: " + dumpJson(match));
    }
    if (!best || bestScore < 1)
        co_return uiTargetMessage("No UI target found for: " + query);

    // Copied: the candidate list goes when this step awaits the command.
    Json handler = nullptr;
    if (const Json *command = presentMember(*best, "command"))
        handler = *command;
    else if (const Json *action = presentMember(*best, "action"))
        handler = *action;
    safeDebugPrint("PLUGIN UI ACTION RAW: " + dumpJson(handler));

    if (handler.is_string()) {
        const std::string command = trimmedText(handler.get<std::string>());
        if (!command.empty())
            co_return co_await seams.runCommand(command, Json::object());
    } else if (handler.is_object()) {
        safeDebugPrint("PLUGIN UI ACTION MAP: " + dumpJson(handler));
        const std::string kind = lenientText(handler, "__action");
        if (kind == "triggerTarget" || kind == "ui.triggerTarget") {
            const std::string target =
                firstPresentLenientText(handler, {"targetId", "query", "description"});
            safeDebugPrint("PLUGIN UI RECURSIVE TARGET: " + target);
            QCoro::Task<bool> press = pressInRenderer(target);
            if (co_await press)
                co_return Json();
            for (std::string_view prefix : {"core.", "plugin.", "request.", "collection."}) {
                if (target.starts_with(prefix))
                    co_return co_await seams.runCommand(target, Json::object());
            }
            co_return co_await triggerUiTargetStep(target, visited, depth + 1);
        }
        if (kind == "runCommand" || kind == "command") {
            const std::string command =
                trimmedText(firstPresentLenientText(handler, {"command", "commandId", "id"}));
            if (!command.empty())
                co_return co_await seams.runCommand(command, Json::object());
        }
    }
    co_return uiTargetMessage("Matched UI target \"" + query +
                              "\", but it has no executable action.");
}

} // namespace ostrevan
