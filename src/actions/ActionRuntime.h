#pragma once

#include "actions/ActionRuntimePorts.h"
#include "actions/LegacyActionInterpreter.h"
#include "actions/MainActionInterpreter.h"
#include "actions/NodeActionRunner.h"
#include "actions/PluginCommandContext.h"
#include "actions/PluginCommandQueue.h"
#include "actions/PluginForms.h"

namespace ostrevan {

class RuntimeRendererState;

// The action runtime of one renderer: the ports it reaches the window through, the command
// context, the main interpreter, the command queue, which hands its results to that
// interpreter, the runner of node actions, plugin forms, and the older interpreter, which
// applies what the main one does not list and the results of node actions and forms.
class ActionRuntime
{
public:
    explicit ActionRuntime(RuntimeRendererState &state);

    ActionRuntimePorts ports;
    PluginCommandContext context;
    MainActionInterpreter interpreter;
    PluginCommandQueue queue;
    NodeActionRunner runner;
    PluginForms forms;
    LegacyActionInterpreter legacy;
};

} // namespace ostrevan
