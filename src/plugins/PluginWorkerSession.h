#pragma once

#include "plugins/PluginScriptRuntime.h"
#include "plugins/PluginWorkerProtocol.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ostrevan {

// The worker process's side of the plugin script worker: one runtime made ready for plugin
// scripts and the requests it answers. Before any plugin code runs, the runtime gets the module
// cache (globalThis.__pluginModules, which no script can replace) holding the shared context
// helpers, frozen; so no plugin can plant helpers of its own or change those that the plugins
// after it use. The session also holds the large inputs that the host shares with the scripts
// (see PluginScriptInputs), which scripts read but cannot change.
class PluginWorkerSession
{
public:
    // Throws Failure when the runtime cannot be made or prepared.
    explicit PluginWorkerSession(PluginScriptLimits limits);

    // Evaluates one request's script; the reply carries the failure texts of the worker
    // ("Exception: " and the engine's text).
    PluginWorkerReply evaluate(std::int64_t id, const std::string &code);
    // From now on, __sharedJson(name) parses `text`.
    void holdSharedText(std::string name, std::string text);
    // From now on, __sharedJson(name) parses the text held under `heldUnder` (nothing when
    // none is).
    void holdSharedTextAlias(std::string name, const std::string &heldUnder);
    // The text held under `name`, or null. The first read of each name during an evaluation
    // counts its length as given to that script.
    const std::string *readSharedText(const std::string &name);
    const std::string *sharedText(const std::string &name) const;

private:
    PluginScriptRuntime runtime;
    std::map<std::string, std::shared_ptr<const std::string>> sharedTexts;
    // The names read by the script that runs now and their texts' total length: what it hands
    // back of them does not count against its result's bound. A name counts once, however
    // often the script reads it.
    std::set<std::string> namesRead;
    std::size_t bytesRead = 0;
};

} // namespace ostrevan
