#include "actions/ActionRuntime.h"

#include "actions/CollectionActions.h"
#include "common/QueueTimers.h"
#include "runtime/RuntimeRendererState.h"

namespace ostrevan {

ActionRuntime::ActionRuntime(RuntimeRendererState &state)
    : ports(unavailableActionRuntimePorts()), context(state, ports),
      interpreter(state, ports, context),
      queue(state, context, QtQueueTimers::shared(), [this](Json result, int depth) {
          return interpreter.handlePluginActionResultAny(std::move(result), depth);
      }),
      runner(state, ports, context, interpreter), forms(state, ports),
      legacy(state, ports, interpreter, runner, forms),
      presses(state, ports, context, queue, runner), triggering(state, ports, context),
      state(state)
{
    ports.handleOtherAction = [this](Json action) {
        return legacy.handlePluginActionResult(std::move(action));
    };
    ports.handlePluginActionResult = [this](Json result) {
        return legacy.handlePluginActionResult(std::move(result));
    };
    ports.runCollectionAction = [&state](Json action) {
        return runCollectionAction(state, std::move(action));
    };
    ports.triggerUiTargetById = [this](std::string targetId) {
        return triggering.triggerUiTargetById(std::move(targetId));
    };
    ports.triggerCoreUiTarget = [this](std::string targetId) {
        return triggering.triggerCoreUiTarget(std::move(targetId));
    };
    ports.focusTargetAfterFrame = [this](std::string targetId) {
        triggering.focusTargetAfterFrame(std::move(targetId));
    };
    state.attachActions(this);
}

ActionRuntime::~ActionRuntime()
{
    state.attachActions(nullptr);
}

QCoro::Task<> ActionRuntime::pressButton(Json node)
{
    return presses.pressButton(std::move(node));
}

void ActionRuntime::pressIconButton(const Json &node)
{
    presses.pressIconButton(node);
}

QCoro::Task<> ActionRuntime::runAction(Json action, NodeActionRun options)
{
    return runner.runAction(std::move(action), std::move(options));
}

void ActionRuntime::runPluginCommandAfterInput(const std::string &commandId,
                                               std::function<Json()> contextBuilder,
                                               std::string label)
{
    queue.runPluginCommandAfterInput(commandId, std::move(contextBuilder), std::move(label));
}

void ActionRuntime::runPluginNodeCommandAfterInput(const std::string &command, const Json &node)
{
    queue.runPluginNodeCommandAfterInput(command, node);
}

QCoro::Task<> ActionRuntime::handlePluginCommandResult(Json result, std::string label)
{
    return queue.handlePluginCommandResult(std::move(result), std::move(label));
}

QueueTimers &ActionRuntime::queueTimers()
{
    return queue.currentTimers();
}

void ActionRuntime::syncPluginManagerStateFromRenderer()
{
    context.syncPluginManagerStateFromRenderer();
}

Json ActionRuntime::uiStateFromControllers()
{
    return context.uiStateFromControllers();
}

QCoro::Task<bool> ActionRuntime::pressKnownTarget(std::string targetId)
{
    return triggering.pressKnownTarget(std::move(targetId));
}

void ActionRuntime::showTransientMessage(std::string text, std::chrono::milliseconds duration)
{
    if (ports.showTransientMessage)
        ports.showTransientMessage(std::move(text), duration);
}

void ActionRuntime::rendererDisposed()
{
    queue.cancelStartTimer();
}

} // namespace ostrevan
