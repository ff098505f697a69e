#pragma once

#include "actions/ActionRuntimePorts.h"
#include "actions/MainActionInterpreter.h"
#include "actions/NodeActionRunner.h"
#include "actions/PluginCommandContext.h"
#include "actions/PluginCommandQueue.h"

namespace ostrevan {

class RuntimeRendererState;

// The action runtime of one renderer: the ports it reaches the window through, the command
// context, the main interpreter, the command queue, which hands its results to that
// interpreter, and the runner of node actions.
class ActionRuntime
{
public:
    explicit ActionRuntime(RuntimeRendererState &state);

    ActionRuntimePorts ports;
    PluginCommandContext context;
    MainActionInterpreter interpreter;
    PluginCommandQueue queue;
    NodeActionRunner runner;
};

} // namespace ostrevan
