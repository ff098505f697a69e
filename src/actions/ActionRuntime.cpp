#include "actions/ActionRuntime.h"

#include "actions/CollectionActions.h"
#include "actions/CommandQueueTimers.h"

namespace ostrevan {

ActionRuntime::ActionRuntime(RuntimeRendererState &state)
    : ports(unavailableActionRuntimePorts()), context(state, ports),
      interpreter(state, ports, context),
      queue(state, context, QtQueueTimers::shared(), [this](Json result, int depth) {
          return interpreter._handlePluginActionResultAny(std::move(result), depth);
      }),
      runner(state, ports, context, interpreter), forms(state, ports),
      legacy(state, ports, interpreter, runner, forms)
{
    ports.handleOtherAction = [this](Json action) {
        return legacy._handlePluginActionResult(std::move(action));
    };
    ports.handlePluginActionResult = [this](Json result) {
        return legacy._handlePluginActionResult(std::move(result));
    };
    ports.runCollectionAction = [&state](Json action) {
        return _runCollectionAction(state, std::move(action));
    };
}

} // namespace ostrevan
