#pragma once

#include "plugins/PluginContextPrelude.h"

#include <QCoroTask>

#include <functional>
#include <string>

// The process-wide entry points through which every plugin script runs.
namespace ostrevan {

class PluginCommandWorker;
class PluginScriptEvaluator;

enum class PluginScriptMode
{
    // Scripts run on the plugin command worker's thread: the application.
    Worker,
    // Each script runs synchronously in a fresh runtime on the calling thread: test runs.
    Synchronous,
};

// Chosen by the program or test before the first script runs; the default is Worker.
void setPluginScriptMode(PluginScriptMode mode);
PluginScriptMode pluginScriptMode();

// The process-wide worker, created when first read and never destroyed; its thread ends with
// the process.
PluginCommandWorker &_pluginCommandWorker();

// The evaluator of the current mode.
PluginScriptEvaluator &pluginScriptEvaluator();

// A complete script in, the text of its last expression out.
QCoro::Task<std::string> _evaluatePluginCommandCodeOffUi(std::string code);
// Fills globalThis.__pluginModules[key] with the module.exports of `source` in the worker,
// once per key and worker. Does nothing in Synchronous mode.
QCoro::Task<> _ensurePluginCommandModuleOffUi(std::string key, std::string source);

// Where plugin scripts find the shared context helpers: the worker's module cache (loaded into
// it when missing), or embedded in the script when scripts run without the worker.
QCoro::Task<PluginContextHelpers> _loadPluginContextHelpers();

// Evaluates the script that `buildScript` makes for where the helpers are (see
// _loadPluginContextHelpers). A worker that restarted between the load and the script has lost
// them: when the script reports them missing, the worker forgets them, they are loaded again and
// the script runs once more.
QCoro::Task<std::string>
_evaluateWithPluginContextHelpers(std::function<std::string(PluginContextHelpers)> buildScript);

} // namespace ostrevan
