#include "runtime/RuntimeRendererState.h"

#include "actions/ActionRuntime.h"
#include "actions/CommandQueueTimers.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"
#include "runtime/TextModels.h"
#include "workspace/AppState.h"

#include <algorithm>
#include <chrono>

// What the inputs and buttons of a renderer do when the user types or presses: bind writes,
// the delayed commit of an input, and the commands and actions a press starts.

namespace ostrevan {
namespace {

std::string trimmed(const std::string &text)
{
    return trimmedText(text);
}

bool isBlank(const std::string &text)
{
    return trimmedText(text).empty();
}

std::string nodeText(const Json &node, const char *key)
{
    return memberText(node, key).value_or(std::string());
}

bool autoCommits(const Json &node)
{
    for (const char *key : {"autoCommitOnChange", "autoSave", "autosave"}) {
        if (const Json *value = findMember(node, key); value && value->is_boolean() && value->get<bool>())
            return true;
    }
    return false;
}

std::chrono::milliseconds commitDelay(const Json &node)
{
    const Json *value = findMember(node, "commitDelayMs");
    if (!value || !value->is_number())
        return std::chrono::milliseconds(450);
    // Whole milliseconds, within a day, so a hostile number neither overflows nor wraps.
    const double millis = std::clamp(value->get<double>(), 0.0, 86'400'000.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

// A field of a button's action map as text; absent and null both give "".
std::string actionText(const Json &action, const char *key)
{
    const Json *value = findMember(action, key);
    return value && !value->is_null() ? valueText(*value) : std::string();
}

// The input id of a node: its `id`, else its bind.
std::string inputIdOf(const Json &node)
{
    if (auto id = memberText(node, "id"); id && !id->empty())
        return *id;
    return nodeText(node, "bind");
}

} // namespace

void RuntimeRendererState::_inputTextChanged(const Json &node, const std::string &text)
{
    const std::string bind = nodeText(node, "bind");
    if (!isBlank(bind))
        _writeBind(bind, text);
    if (!autoCommits(node))
        return;
    const std::string inputId = inputIdOf(node);
    // The timer holds the node of the build that drew the field; a later build's timer
    // replaces it.
    _inputCommitTimers[inputId] = actions->queue.currentTimers().start(
        commitDelay(node), [this, node, inputId] {
            // Copied out first: dropping the fired timer may release this function.
            RuntimeRendererState *self = this;
            const Json committed = node;
            self->_inputCommitTimers.erase(std::string(inputId));
            self->commitInputChange(committed);
        });
}

void RuntimeRendererState::_inputSubmitted(const Json &node)
{
    _inputCommitTimers.erase(inputIdOf(node));
    commitInputChange(node);
    const std::string submit = trimmed(nodeText(node, "submitCommand"));
    if (!submit.empty())
        _runPluginNodeCommandAfterInput(submit, node);
}

bool RuntimeRendererState::inputCommitPending(const std::string &inputId) const
{
    return _inputCommitTimers.contains(inputId);
}

void RuntimeRendererState::commitInputChange(const Json &node)
{
    if (disposed)
        return;
    const std::string inputId = inputIdOf(node);
    const std::string bind = nodeText(node, "bind");
    if (!isBlank(bind)) {
        const TextModel *model = textModels().find(inputId);
        _writeBind(bind, model ? model->text().toStdString() : std::string());
    }
    const std::string command = trimmed(nodeText(node, "changeCommand"));
    if (command.empty() || commitsRunning.contains(inputId))
        return;
    commitsRunning.insert(inputId);
    try {
        _runPluginNodeCommandAfterInput(command, node);
    } catch (...) {
        commitsRunning.erase(inputId);
        throw;
    }
    commitsRunning.erase(inputId);
}

QCoro::Task<> RuntimeRendererState::_pressButton(Json node)
{
    _markPluginInput();
    _recordNodeClick(node);
    const Json *action = findMember(node, "action");
    if (action && action->is_string() && !isBlank(action->get<std::string>())) {
        const std::string text = action->get<std::string>();
        debugPrint("PLUGIN/UI BUTTON STRING ACTION id=" + nodeText(node, "id") +
                   " text=" + nodeText(node, "text") + " action=" + text);
        const std::string command = trimmed(text);
        const Json *payload = findMember(node, "payload");
        Json context = payload ? Json{{"payload", *payload}} : Json::object();
        _runPluginCommandAfterInput(
            command,
            [this, context] {
                actions->context._flushControllerBinds();
                return context;
            },
            command);
        co_return;
    }
    if (action && action->is_object()) {
        try {
            auto press = pressButtonAction(*action);
            co_await press;
        } catch (const std::exception &error) {
            debugPrint("PLUGIN/UI BUTTON ACTION ERROR id=" + nodeText(node, "id") +
                       " error=" + failureText(error));
        }
        co_return;
    }
    if (const Json *command = findMember(node, "command"); command && !command->is_null())
        co_await pressButtonCommand(node, valueText(*command));
}

QCoro::Task<> RuntimeRendererState::pressButtonAction(Json action)
{
    auto queueWithActionContext = [this](const std::string &command, const Json &from) {
        const Json context = PluginCommandContext::_pluginCommandContextFromAction(from);
        _runPluginCommandAfterInput(
            command,
            [this, context] {
                actions->context._flushControllerBinds();
                return context;
            },
            command);
    };
    const std::string command = trimmed(actionText(action, "command"));
    if (!command.empty() && !action.contains("__action")) {
        queueWithActionContext(command, action);
        co_return;
    }
    if (action.contains("__command")) {
        std::string name = actionText(action, "__command");
        if (name.empty())
            throw Failure("__command action requires a command name");
        const Json *pluginId = findMember(action, "__pluginId");
        if (pluginId && pluginId->is_string() && !pluginId->get<std::string>().empty() &&
            name.find('.') == std::string::npos)
            name = pluginId->get<std::string>() + "." + name;
        const Json *payload = findMember(action, "payload");
        Json context = action.contains("payload") ? Json{{"payload", payload ? *payload : Json()}}
                                                  : Json::object();
        _runPluginCommandAfterInput(
            name,
            [this, context] {
                actions->context._flushControllerBinds();
                return context;
            },
            name);
        co_return;
    }
    const std::string name = actionText(action, "__action");
    if (name == "triggerTarget") {
        const std::string targetId = actionText(action, "targetId");
        if (targetId.empty())
            throw Failure("triggerTarget action requires a targetId");
        co_await actions->ports.triggerUiTargetById(targetId);
        co_return;
    }
    if (name == "runCommand") {
        const std::string runCommand = actionText(action, "command");
        if (runCommand.empty())
            throw Failure("runCommand action requires a command");
        queueWithActionContext(runCommand, action);
        co_return;
    }
    if (name == "runAction") {
        const Json *inner = findMember(action, "action");
        if (!inner || !inner->is_object())
            throw Failure("runAction action requires an action map");
        Json copy = *inner;
        auto run = actions->runner._runAction(std::move(copy));
        co_await run;
        co_return;
    }
    if (actionText(action, "type") == "modal") {
        auto modal = actions->ports.showJsonModal(std::move(action));
        co_await modal;
        co_return;
    }
    auto run = actions->runner._runAction(std::move(action));
    co_await run;
}

QCoro::Task<> RuntimeRendererState::pressButtonCommand(Json node, std::string command)
{
    try {
        if (command == "core.collection.new")
            co_await actions->ports.createCollectionWithNameDialog();
        else if (command == "core.request.saveToCollection")
            co_await actions->ports.saveRequestToCollectionDialog();
        else
            _runPluginNodeCommandAfterInput(command, node);
    } catch (const std::exception &error) {
        const std::string message = failureText(error);
        debugPrint("PLUGIN/UI BUTTON COMMAND ERROR command=" + command + " error=" + message);
        const Json *payload = findMember(node, "payload");
        appState.setPluginData("lastPluginRuntimeError",
                               Json{{"message", message},
                                    {"command", command},
                                    {"payload", payload ? *payload : Json()},
                                    {"createdAt", nowIsoLocal()}});
        appState.scheduleSave();
        if (!disposed)
            actions->ports.showTransientMessage("Command failed: " + message,
                                                std::chrono::milliseconds(4000));
    }
}

void RuntimeRendererState::_pressIconButton(const Json &node)
{
    const Json *command = findMember(node, "command");
    if (!command || command->is_null())
        return;
    _markPluginInput();
    _recordNodeClick(node);
    _runPluginNodeCommandAfterInput(valueText(*command), node);
}

} // namespace ostrevan
