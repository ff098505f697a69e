#include "actions/ButtonPresses.h"

#include "actions/ActionRuntimePorts.h"
#include "actions/NodeActionRunner.h"
#include "actions/PluginCommandContext.h"
#include "actions/PluginCommandQueue.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "workspace/AppState.h"

#include <chrono>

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

} // namespace

ButtonPresses::ButtonPresses(RuntimeRendererState &state, ActionRuntimePorts &ports,
                             PluginCommandContext &context, PluginCommandQueue &queue,
                             NodeActionRunner &runner)
    : state(state), ports(ports), context(context), queue(queue), runner(runner)
{}

QCoro::Task<> ButtonPresses::pressButton(Json node)
{
    state.markPluginInput();
    state.recordNodeClick(node);
    const Json *action = findMember(node, "action");
    if (action && action->is_string() && !isBlank(action->get<std::string>())) {
        const std::string text = action->get<std::string>();
        debugPrint("PLUGIN/UI BUTTON STRING ACTION id=" + memberTextOr(node, "id", {}) +
                   " text=" + memberTextOr(node, "text", {}) + " action=" + text);
        const std::string command = trimmed(text);
        const Json *payload = findMember(node, "payload");
        Json context = payload ? Json{{"payload", *payload}} : Json::object();
        queue.runPluginCommandAfterInput(
            command,
            [self = this, context] {
                self->context.flushControllerBinds();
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
            debugPrint("PLUGIN/UI BUTTON ACTION ERROR id=" + memberTextOr(node, "id", {}) +
                       " error=" + failureText(error));
        }
        co_return;
    }
    if (const Json *command = findMember(node, "command"); command && !command->is_null())
        co_await pressButtonCommand(node, valueText(*command));
}

QCoro::Task<> ButtonPresses::pressButtonAction(Json action)
{
    auto queueWithActionContext = [this](const std::string &command, const Json &from) {
        const Json context = PluginCommandContext::pluginCommandContextFromAction(from);
        queue.runPluginCommandAfterInput(
            command,
            [self = this, context] {
                self->context.flushControllerBinds();
                return context;
            },
            command);
    };
    const std::string command = trimmed(textOr(action, "command", {}));
    if (!command.empty() && !action.contains("__action")) {
        queueWithActionContext(command, action);
        co_return;
    }
    if (action.contains("__command")) {
        std::string name = textOr(action, "__command", {});
        if (name.empty())
            throw Failure("__command action requires a command name");
        const Json *pluginId = findMember(action, "__pluginId");
        if (pluginId && pluginId->is_string() && !pluginId->get<std::string>().empty() &&
            name.find('.') == std::string::npos)
            name = pluginId->get<std::string>() + "." + name;
        const Json *payload = findMember(action, "payload");
        Json context = action.contains("payload") ? Json{{"payload", payload ? *payload : Json()}}
                                                  : Json::object();
        queue.runPluginCommandAfterInput(
            name,
            [self = this, context] {
                self->context.flushControllerBinds();
                return context;
            },
            name);
        co_return;
    }
    const std::string name = textOr(action, "__action", {});
    if (name == "triggerTarget") {
        const std::string targetId = textOr(action, "targetId", {});
        if (targetId.empty())
            throw Failure("triggerTarget action requires a targetId");
        co_await ports.triggerUiTargetById(targetId);
        co_return;
    }
    if (name == "runCommand") {
        const std::string runCommand = textOr(action, "command", {});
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
        auto run = runner.runAction(std::move(copy));
        co_await run;
        co_return;
    }
    if (textOr(action, "type", {}) == "modal") {
        auto modal = ports.showJsonModal(std::move(action));
        co_await modal;
        co_return;
    }
    auto run = runner.runAction(std::move(action));
    co_await run;
}

QCoro::Task<> ButtonPresses::pressButtonCommand(Json node, std::string command)
{
    try {
        if (command == "core.collection.new")
            co_await ports.createCollectionWithNameDialog();
        else if (command == "core.request.saveToCollection")
            co_await ports.saveRequestToCollectionDialog();
        else
            queue.runPluginNodeCommandAfterInput(command, node);
    } catch (const std::exception &error) {
        const std::string message = failureText(error);
        debugPrint("PLUGIN/UI BUTTON COMMAND ERROR command=" + command + " error=" + message);
        const Json *payload = findMember(node, "payload");
        state.appState.setPluginData("lastPluginRuntimeError",
                               Json{{"message", message},
                                    {"command", command},
                                    {"payload", payload ? *payload : Json()},
                                    {"createdAt", nowIsoLocal()}});
        state.appState.scheduleSave();
        if (!state.isDisposed())
            ports.showTransientMessage("Command failed: " + message,
                                                std::chrono::milliseconds(4000));
    }
}

void ButtonPresses::pressIconButton(const Json &node)
{
    const Json *command = findMember(node, "command");
    if (!command || command->is_null())
        return;
    state.markPluginInput();
    state.recordNodeClick(node);
    queue.runPluginNodeCommandAfterInput(valueText(*command), node);
}

} // namespace ostrevan
