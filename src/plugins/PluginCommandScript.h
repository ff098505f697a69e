#pragma once

#include "common/Json.h"
#include "plugins/PluginScriptInputs.h"

#include <optional>
#include <string>

namespace ostrevan {

// What goes into the script of one plugin command run.
struct PluginCommandScriptInput
{
    // The plugin's entry in the worker's module cache.
    std::string moduleKey;
    // The plugin's source, for evaluators that keep no module cache: the script then evaluates
    // it itself instead of reading the cache, and carries the shared context helpers too.
    std::optional<std::string> embeddedSource;
    // The state as JSON text (large: written once, not copied as a map).
    std::string stateJson;
    Json request;
    Json busState;
    Json extraContext;
    std::string commandId;
};

// The script that calls the plugin's command function with its `ctx` (CommandCtx: the state,
// request, plugin data, bus and selector API, then every key of the extra context, then the
// functions of the context) and ends with the JSON text of the command result envelope
// {request, pluginDataUpdates, uiUpdates, needsRefresh, toast}. UI actions that the command
// queued through ctx.$ are folded into its result as a "multi" action.
//
// A command that returns nothing hands back ctx.request only when it changed it; otherwise the
// envelope's request is null and the active request stays as it is. A returned promise counts
// as no result.
//
// Read from the worker's module cache (unless embeddedSource is given): the plugin's module
// under moduleKey ("Plugin module cache miss: <key>" when it is not there) and the shared
// context helpers (pluginContextModuleKey). Every input reaches the script as a JSON literal.
std::string pluginCommandScript(const PluginCommandScriptInput &input);
// With `inputs`, the large inputs are read as they say (shared with the worker or embedded).
std::string pluginCommandScript(const PluginCommandScriptInput &input, PluginScriptInputs &inputs);

} // namespace ostrevan
