#pragma once

#include <QCoroTask>

#include <string>

namespace ostrevan {

// Runs plugin scripts: the threaded worker in the application, a synchronous evaluator in tests.
// Which one runs is chosen by the caller (see setPluginScriptMode), never guessed.
class PluginScriptEvaluator
{
public:
    virtual ~PluginScriptEvaluator() = default;

    // The text of the value of the script's last expression; fails with the failure's text.
    virtual QCoro::Task<std::string> evaluate(std::string code) = 0;
    // Afterwards globalThis.__pluginModules[key] holds the module.exports of `source`, where the
    // evaluator keeps a module cache at all.
    virtual QCoro::Task<> ensureModule(std::string key, std::string source) = 0;
};

} // namespace ostrevan
