#pragma once

#include "plugins/PluginScriptEvaluator.h"
#include "plugins/PluginScriptRuntime.h"

#include <string>

namespace ostrevan {

// Evaluates each script in a runtime of its own on the calling thread and frees it afterwards
// (also when the script fails). Throws Failure with the engine's text of the error, without
// the worker's "Exception: " prefix. Nothing survives from one script to the next.
std::string evaluatePluginCommandCodeSync(const std::string &code, PluginScriptLimits limits = {});

// The evaluator of test runs: no thread, no shared globals, no module cache (ensureModule does
// nothing, and command dispatch embeds the plugin source instead). Its scripts block the
// calling thread, so the application never uses it.
class SyncPluginScriptEvaluator : public PluginScriptEvaluator
{
public:
    explicit SyncPluginScriptEvaluator(PluginScriptLimits limits = {}) : limits(limits) {}

    QCoro::Task<std::string> evaluate(std::string code) override;
    // Every script has a runtime of its own here: the realm changes nothing.
    QCoro::Task<std::string> evaluate(PluginRealm realm, std::string code) override;
    QCoro::Task<> ensureModule(std::string key, std::string source) override;
    QCoro::Task<> ensureModule(PluginRealm realm, std::string key, std::string source) override;

private:
    const PluginScriptLimits limits;
};

} // namespace ostrevan
