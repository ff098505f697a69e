#pragma once

#include "plugins/PluginScriptRuntime.h"
#include "plugins/PluginWorkerProtocol.h"

#include <cstdint>
#include <string>

namespace ostrevan {

// The worker process's side of the plugin script worker: one runtime made ready for plugin
// scripts and the requests it answers. Before any plugin code runs, the runtime gets the module
// cache (globalThis.__pluginModules, which no script can replace) holding the shared context
// helpers, frozen; so no plugin can plant helpers of its own or change those that the plugins
// after it use.
class PluginWorkerSession
{
public:
    // Throws Failure when the runtime cannot be made or prepared.
    explicit PluginWorkerSession(PluginScriptLimits limits);

    // Evaluates one request's script; the reply carries the failure texts of the worker
    // ("Exception: " and the engine's text).
    PluginWorkerReply evaluate(std::int64_t id, const std::string &code);

private:
    PluginScriptRuntime runtime;
};

} // namespace ostrevan
