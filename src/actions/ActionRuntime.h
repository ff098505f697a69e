#pragma once

#include "actions/ActionRuntimePorts.h"
#include "actions/ButtonPresses.h"
#include "actions/LegacyActionInterpreter.h"
#include "actions/MainActionInterpreter.h"
#include "actions/NodeActionRunner.h"
#include "actions/PluginCommandContext.h"
#include "actions/PluginCommandQueue.h"
#include "actions/PluginForms.h"
#include "actions/UiTargetTriggering.h"
#include "runtime/RendererActions.h"

namespace ostrevan {

class RuntimeRendererState;

// The action runtime of one renderer: the ports it reaches the window through, the command
// context, the main interpreter, the command queue, which hands its results to that
// interpreter, the runner of node actions, plugin forms, the older interpreter, which applies
// what the main one does not list and the results of node actions and forms, the presses of the
// renderer's buttons and the triggering of targets by id.
//
// It attaches itself to its renderer as the renderer's actions for as long as it lives.
class ActionRuntime final : public RendererActions
{
public:
    explicit ActionRuntime(RuntimeRendererState &state);
    ~ActionRuntime() override;

    ActionRuntimePorts ports;
    PluginCommandContext context;
    MainActionInterpreter interpreter;
    PluginCommandQueue queue;
    NodeActionRunner runner;
    PluginForms forms;
    LegacyActionInterpreter legacy;
    ButtonPresses presses;
    UiTargetTriggering triggering;

    // What the renderer's controls start.
    QCoro::Task<> pressButton(Json node) override;
    void pressIconButton(const Json &node) override;
    QCoro::Task<> runAction(Json action, NodeActionRun options = {}) override;
    void runPluginCommandAfterInput(const std::string &commandId,
                                    std::function<Json()> contextBuilder,
                                    std::string label) override;
    void runPluginNodeCommandAfterInput(const std::string &command, const Json &node) override;
    QCoro::Task<> handlePluginCommandResult(Json result, std::string label) override;
    QueueTimers &queueTimers() override;
    void syncPluginManagerStateFromRenderer() override;
    Json uiStateFromControllers() override;
    QCoro::Task<bool> pressKnownTarget(std::string targetId) override;
    void showTransientMessage(std::string text, std::chrono::milliseconds duration) override;
    void rendererDisposed() override;

private:
    RuntimeRendererState &state;
};

} // namespace ostrevan
