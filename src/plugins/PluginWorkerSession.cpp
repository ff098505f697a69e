#include "plugins/PluginWorkerSession.h"

#include "common/Failure.h"
#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptText.h"

namespace ostrevan {

PluginWorkerSession::PluginWorkerSession(PluginScriptLimits limits) : runtime(limits, nullptr)
{
    const PluginScriptOutcome helpers = _evaluatePluginCommandCodeWithRuntime(
        runtime, pluginModuleScript(pluginContextModuleKey, pluginContextModuleSource()));
    if (!helpers.ok)
        throw Failure("The plugin context helpers could not be loaded: " + helpers.error);
}

PluginWorkerReply PluginWorkerSession::evaluate(std::int64_t id, const std::string &code)
{
    PluginScriptOutcome outcome = _evaluatePluginCommandCodeWithRuntime(runtime, code);
    PluginWorkerReply reply{id, outcome.ok, std::move(outcome.result), {},
                            std::move(outcome.stackTrace)};
    if (!outcome.ok)
        reply.error = failureText(Failure(outcome.error));
    return reply;
}

} // namespace ostrevan
