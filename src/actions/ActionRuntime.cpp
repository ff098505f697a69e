#include "actions/ActionRuntime.h"

#include "actions/CommandQueueTimers.h"

namespace ostrevan {

ActionRuntime::ActionRuntime(RuntimeRendererState &state)
    : ports(unavailableActionRuntimePorts()), context(state, ports),
      interpreter(state, ports, context),
      queue(state, context, QtQueueTimers::shared(), [this](Json result, int depth) {
          return interpreter._handlePluginActionResultAny(std::move(result), depth);
      }),
      runner(state, ports, context, interpreter)
{
    ports.handlePluginActionResult = [this](Json result) {
        return interpreter._handlePluginActionResultAny(std::move(result));
    };
}

} // namespace ostrevan
