#pragma once

#include "plugins/PluginScriptRuntime.h"
#include "plugins/PluginWorkerProtocol.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

struct JSContext;

namespace ostrevan {

// The worker process's side of the plugin script worker: one runtime made ready for plugin
// scripts and the requests it answers. Every plugin's scripts run in a realm of its own: a
// context of the runtime with its own built-ins, made when the plugin's first script comes and
// kept while its source stays the same. Before any plugin code runs in it, a realm gets the module
// cache (globalThis.__pluginModules, which no script can replace) holding the shared context
// helpers, frozen; so what a plugin changes of its built-ins, its helpers or its module cache
// reaches no other plugin, nor the helpers of any other. The session also holds the large inputs
// that the host shares with the scripts (see PluginScriptInputs), which scripts read but cannot
// change.
class PluginWorkerSession
{
public:
    // Throws Failure when the runtime cannot be made or prepared.
    explicit PluginWorkerSession(PluginScriptLimits limits);
    ~PluginWorkerSession();

    // Evaluates one request's script in its realm (the unnamed one: the host's own; a named one
    // without a version: a realm for this script alone). The reply carries the failure texts of
    // the worker ("Exception: " and the engine's text).
    PluginWorkerReply evaluate(std::int64_t id, const std::string &code);
    PluginWorkerReply evaluate(std::int64_t id, const std::string &realmName,
                               const std::string &realmVersion, const std::string &code);
    // One step of a chain of scripts over the JSON map held under `slot` (see
    // PluginWorkerFrameKind::ChainStep): the step's script reads it as a shared text, and the
    // map its result ends with is held there for the next step. With an empty `code`, the
    // reply carries the held map and the slot is dropped.
    PluginWorkerReply evaluateChainStep(std::int64_t id, const std::string &realmName,
                                        const std::string &realmVersion, const std::string &slot,
                                        const std::string &code);
    // From now on, __sharedJson(name) parses `text`, or, `asString`, gives it as a string.
    void holdSharedText(std::string name, std::string text, bool asString = false);
    // From now on, __sharedJson(name) parses the text held under `heldUnder` (nothing when
    // none is).
    void holdSharedTextAlias(std::string name, const std::string &heldUnder);
    // The text held under `name`, or null. The first read of each name during an evaluation
    // counts its length as given to that script.
    const std::string *readSharedText(const std::string &name);
    const std::string *sharedText(const std::string &name) const;
    // Whether the text held under `name` is read as a string.
    bool holdsString(const std::string &name) const;
    // How many plugin realms the session holds.
    std::size_t realmCount() const { return realms.size(); }

private:
    struct ContextDeleter
    {
        void operator()(JSContext *context) const;
    };
    using ContextPtr = std::unique_ptr<JSContext, ContextDeleter>;
    struct Realm
    {
        std::string version;
        ContextPtr context;
    };

    // A new context of the runtime with the shared inputs and helpers in place.
    ContextPtr makeRealm();
    // Evaluates `code` in `context`, counting what the script reads of the shared texts.
    PluginWorkerReply evaluateIn(std::int64_t id, JSContext *context, const std::string &code);
    void prepare(JSContext *context);
    PluginWorkerReply reply(std::int64_t id, PluginScriptOutcome outcome) const;

    PluginScriptRuntime runtime;
    // What every realm runs before any plugin code, parsed once.
    CompiledPluginScript sharedInputsScript;
    CompiledPluginScript contextHelpersScript;
    struct HeldText
    {
        std::shared_ptr<const std::string> text;
        bool asString = false;
    };
    std::map<std::string, HeldText> sharedTexts;
    // The names read by the script that runs now and their texts' total length: what it hands
    // back of them does not count against its result's bound. A name counts once, however
    // often the script reads it.
    std::set<std::string> namesRead;
    std::size_t bytesRead = 0;
    // Freed before the runtime.
    std::map<std::string, Realm> realms;
};

} // namespace ostrevan
