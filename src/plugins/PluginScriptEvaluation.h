#pragma once

#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptEvaluator.h"
#include "plugins/PluginScriptInputs.h"

#include <QCoroTask>

#include <functional>
#include <string>

// The process-wide entry points through which every plugin script runs.
namespace ostrevan {

class PluginCommandWorker;
class PluginPackage;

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
PluginCommandWorker &pluginCommandWorker();

// The evaluator of the current mode.
PluginScriptEvaluator &pluginScriptEvaluator();

// A host with a worker of its own (see PluginHostLifetime::scriptWorker) passes it as `own`:
// its scripts and modules go there, whatever the mode, and nothing of them reaches the
// process-wide worker. Null means the evaluator of the current mode, as the functions without
// `own` do.
PluginScriptEvaluator &pluginScriptEvaluator(PluginCommandWorker *own);
// The worker whose module cache the host's scripts use: its own, else the process-wide one.
PluginCommandWorker &pluginCommandWorker(PluginCommandWorker *own);

// The realm of a plugin's scripts: its id, and a version that changes with its source.
PluginRealm pluginRealmOf(const PluginPackage &package);
// The realm of one script that belongs to no installed plugin yet (reading a new source).
PluginRealm oneScriptRealm();

// A complete script in, the text of its last expression out; in the host's own realm unless a
// realm is given.
QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(std::string code);
QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(PluginRealm realm, std::string code);
// As above, for a script built with `inputs`.
QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(PluginRealm realm, std::string code,
                                                         PluginScriptInputs inputs);
QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(PluginCommandWorker *own, PluginRealm realm,
                                                         std::string code);
QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(PluginCommandWorker *own, PluginRealm realm,
                                                         std::string code,
                                                         PluginScriptInputs inputs);
// The inputs for a script of the current mode: shared with the worker, embedded without it.
PluginScriptInputs pluginScriptInputs();
// Fills globalThis.__pluginModules[key] with the module.exports of `source` in the worker,
// once per key and worker. Does nothing in Synchronous mode.
QCoro::Task<> ensurePluginCommandModuleOffUi(std::string key, std::string source);
QCoro::Task<> ensurePluginCommandModuleOffUi(PluginRealm realm, std::string key,
                                              std::string source);
QCoro::Task<> ensurePluginCommandModuleOffUi(PluginCommandWorker *own, PluginRealm realm,
                                              std::string key, std::string source);

// Where plugin scripts find the shared context helpers: the module cache of every realm of the
// worker (loaded into it before any plugin code), or embedded in the script when scripts run
// without the worker.
QCoro::Task<PluginContextHelpers> loadPluginContextHelpers();

// Evaluates in the realm the script that `buildScript` makes for where the helpers are (see
// loadPluginContextHelpers). Should the script report them missing all the same, they are
// loaded into the realm and the script runs once more.
QCoro::Task<std::string> evaluateWithPluginContextHelpers(
    PluginRealm realm,
    std::function<std::string(PluginContextHelpers, PluginScriptInputs &)> buildScript);
QCoro::Task<std::string> evaluateWithPluginContextHelpers(
    PluginCommandWorker *own, PluginRealm realm,
    std::function<std::string(PluginContextHelpers, PluginScriptInputs &)> buildScript);

} // namespace ostrevan
