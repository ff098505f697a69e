#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <string>

namespace ostrevan {

class NodeActionRunner;
class PluginCommandContext;
class PluginCommandQueue;
class RuntimeRendererState;
struct ActionRuntimePorts;

// What a press of a renderer's button or icon button starts: a string action queues that
// command, an action map runs (its command queued, a __command or runCommand queued, a target
// triggered, a JSON modal shown, any other node action run), a bare command is queued, except
// the two core commands that open the collection dialogs. Every press is stamped as input and
// recorded as a click first.
class ButtonPresses
{
public:
    ButtonPresses(RuntimeRendererState &state, ActionRuntimePorts &ports,
                  PluginCommandContext &context, PluginCommandQueue &queue,
                  NodeActionRunner &runner);

    // Failures of an action map are logged; a failing command is recorded as the plugin runtime
    // error and shown as "Command failed: <error>". Nothing is thrown.
    QCoro::Task<> pressButton(Json node);
    // An icon button's command only.
    void pressIconButton(const Json &node);

private:
    QCoro::Task<> pressButtonAction(Json action);
    QCoro::Task<> pressButtonCommand(Json node, std::string command);

    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
    PluginCommandContext &context;
    PluginCommandQueue &queue;
    NodeActionRunner &runner;
};

} // namespace ostrevan
