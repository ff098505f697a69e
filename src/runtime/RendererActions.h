#pragma once

#include "common/Json.h"
#include "uikit/ActionNavigator.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <string>

namespace ostrevan {

class QueueTimers;

// How a node action is run: the route stack that a close pops (none: the renderer's nearest,
// looked up when the run starts), and whether the run closes the current dialog after the
// effects that may close it. Only a JSON modal's action buttons and a chain's last step close.
struct NodeActionRun
{
    ActionNavigatorPtr actionNavigator;
    bool closeCurrentModal = false;
};

// What a renderer's own controls start in its action runtime, which sits above the renderer and
// attaches itself to it: presses, node actions, queued commands and their results, and the
// command context's view of the inputs. A renderer that has none attached refuses each of them
// with "No action runtime is attached to this renderer." (its reads give nothing).
class RendererActions
{
public:
    virtual ~RendererActions() = default;

    // A press of a button / icon button, with the node of the build that drew it. Failures are
    // logged, never thrown: the press runs detached from the widget that started it.
    virtual QCoro::Task<> pressButton(Json node) = 0;
    virtual void pressIconButton(const Json &node) = 0;
    // Carries out a node's action map (dropdown change, web page message, tab tap); failures
    // reach the caller.
    virtual QCoro::Task<> runAction(Json action, NodeActionRun options = {}) = 0;

    // Queues a command of this renderer's controls (a blank id is ignored); the builder makes
    // its extra context when the command starts.
    virtual void runPluginCommandAfterInput(const std::string &commandId,
                                            std::function<Json()> contextBuilder,
                                            std::string label) = 0;
    // Queues the command of a node (button, icon button, input).
    virtual void runPluginNodeCommandAfterInput(const std::string &command, const Json &node) = 0;
    // Applies a command result, following runCommand chains.
    virtual QCoro::Task<> handlePluginCommandResult(Json result, std::string label) = 0;
    // The delays of the command queue; inputs time their delayed commits with them.
    virtual QueueTimers &queueTimers() = 0;

    // Copies the renderer's workspace into the plugin host's before a command runs.
    virtual void syncPluginManagerStateFromRenderer() = 0;
    // Target id -> {value: current text} of the renderer's inputs, as commands see them.
    virtual Json uiStateFromControllers() = 0;

    // For the plugin host, which hands presses on by id: presses the target when this renderer
    // knows it and answers true; answers false, having done nothing, otherwise.
    virtual QCoro::Task<bool> pressKnownTarget(std::string targetId) = 0;

    // The transient message at the bottom of the renderer's window (logged only, while no
    // runtime is attached).
    virtual void showTransientMessage(std::string text, std::chrono::milliseconds duration) = 0;

    // The renderer was disposed: pending delays of its queue are dropped.
    virtual void rendererDisposed() = 0;
};

} // namespace ostrevan
