#include "plugins/PluginScriptEvaluation.h"

#include "common/Failure.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/SyncPluginScriptEvaluator.h"

namespace ostrevan {
namespace {

PluginScriptMode currentMode = PluginScriptMode::Worker;

} // namespace

void setPluginScriptMode(PluginScriptMode mode)
{
    currentMode = mode;
}

PluginScriptMode pluginScriptMode()
{
    return currentMode;
}

PluginCommandWorker &_pluginCommandWorker()
{
    // Never destroyed: a thread object must not go while its thread may still run, and the
    // worker lives as long as the process.
    static PluginCommandWorker *const worker = new PluginCommandWorker();
    return *worker;
}

PluginScriptEvaluator &pluginScriptEvaluator()
{
    if (currentMode == PluginScriptMode::Synchronous) {
        static SyncPluginScriptEvaluator evaluator;
        return evaluator;
    }
    return _pluginCommandWorker();
}

QCoro::Task<std::string> _evaluatePluginCommandCodeOffUi(std::string code)
{
    return pluginScriptEvaluator().evaluate(std::move(code));
}

QCoro::Task<> _ensurePluginCommandModuleOffUi(std::string key, std::string source)
{
    return pluginScriptEvaluator().ensureModule(std::move(key), std::move(source));
}

QCoro::Task<PluginContextHelpers> _loadPluginContextHelpers()
{
    if (pluginScriptMode() != PluginScriptMode::Worker)
        co_return PluginContextHelpers::Embedded;
    co_await _ensurePluginCommandModuleOffUi(std::string(pluginContextModuleKey),
                                             pluginContextModuleSource());
    co_return PluginContextHelpers::FromModuleCache;
}

QCoro::Task<std::string>
_evaluateWithPluginContextHelpers(std::function<std::string(PluginContextHelpers)> buildScript)
{
    for (int attempt = 0;; ++attempt) {
        const PluginContextHelpers helpers = co_await _loadPluginContextHelpers();
        bool missing = false;
        try {
            co_return co_await _evaluatePluginCommandCodeOffUi(buildScript(helpers));
        } catch (const Failure &failure) {
            missing = attempt == 0 && helpers == PluginContextHelpers::FromModuleCache &&
                      std::string_view(failure.what()).find(pluginContextHelpersMissingText) !=
                          std::string_view::npos;
            if (!missing)
                throw;
        }
        _pluginCommandWorker().forgetModule(std::string(pluginContextModuleKey));
    }
}

} // namespace ostrevan
