#pragma once

#include "common/Json.h"

#include <optional>
#include <string>

namespace ostrevan {

// What goes into the script of one plugin command run.
struct PluginCommandScriptInput
{
    // The plugin's entry in the worker's module cache.
    std::string moduleKey;
    // The plugin's source, for evaluators that keep no module cache: the script then evaluates
    // it itself instead of reading the cache.
    std::optional<std::string> embeddedSource;
    // The state as JSON text (large: written once, not copied as a map).
    std::string stateJson;
    Json request;
    Json busState;
    Json extraContext;
    std::string commandId;
};

// The script that calls the plugin's command function with its `ctx` and ends with the JSON text
// of the command result envelope {request, pluginDataUpdates, uiUpdates, needsRefresh, toast}.
//
// `ctx` holds `state`, `request`, `pluginData` (the state's), `busState`, every member of the
// extra context, and `getPluginData` / `setPluginData`, whose writes reach the envelope. A
// command that returns nothing returns the request as it left `ctx.request`.
std::string pluginCommandScript(const PluginCommandScriptInput &input);

} // namespace ostrevan
