#include "plugins/SyncPluginScriptEvaluator.h"

#include "common/Failure.h"

namespace ostrevan {

std::string evaluatePluginCommandCodeSync(const std::string &code, PluginScriptLimits limits)
{
    PluginScriptRuntime runtime(limits, nullptr);
    PluginScriptOutcome outcome = evaluatePluginCommandCodeWithRuntime(runtime, code);
    if (!outcome.ok)
        throw Failure(outcome.error);
    return std::move(outcome.result);
}

QCoro::Task<std::string> SyncPluginScriptEvaluator::evaluate(std::string code)
{
    co_return evaluatePluginCommandCodeSync(code, limits);
}

QCoro::Task<std::string> SyncPluginScriptEvaluator::evaluate(PluginRealm, std::string code)
{
    co_return evaluatePluginCommandCodeSync(code, limits);
}

QCoro::Task<> SyncPluginScriptEvaluator::ensureModule(std::string, std::string)
{
    co_return;
}

QCoro::Task<> SyncPluginScriptEvaluator::ensureModule(PluginRealm, std::string, std::string)
{
    co_return;
}

} // namespace ostrevan
