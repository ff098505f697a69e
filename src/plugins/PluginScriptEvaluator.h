#pragma once

#include <QCoroTask>

#include <string>

namespace ostrevan {

// The script context that a script runs in. Each plugin has one of its own, with its own
// built-ins, shared helpers and module cache, kept while the plugin's source stays the same
// (`version` names the source): nothing a plugin does to its built-ins reaches another plugin.
// The unnamed realm is the host's own; a named realm without a version lives for one script.
struct PluginRealm
{
    std::string name;
    std::string version;
};

// Runs plugin scripts: the threaded worker in the application, a synchronous evaluator in tests.
// Which one runs is chosen by the caller (see setPluginScriptMode), never guessed.
class PluginScriptEvaluator
{
public:
    virtual ~PluginScriptEvaluator() = default;

    // The text of the value of the script's last expression; fails with the failure's text.
    virtual QCoro::Task<std::string> evaluate(std::string code) = 0;
    // As evaluate(code), in the realm given.
    virtual QCoro::Task<std::string> evaluate(PluginRealm realm, std::string code) = 0;
    // Afterwards globalThis.__pluginModules[key] holds the module.exports of `source` in the
    // realm, where the evaluator keeps a module cache at all.
    virtual QCoro::Task<> ensureModule(std::string key, std::string source) = 0;
    virtual QCoro::Task<> ensureModule(PluginRealm realm, std::string key, std::string source) = 0;
};

} // namespace ostrevan
