#pragma once

#include "common/Json.h"
#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptInputs.h"

#include <string>
#include <string_view>

namespace ostrevan {

// The script that runs one plugin's before-request hooks over `request`. The plugin's source
// runs anew in a function scope of its own; `request`, `state` and `busState` arrive as JSON
// literals. The top-level `beforeRequest(request, state, pm)` runs first, then
// `hooks.beforeRequest(ctx)`; a promise result counts as no result.
//
// The script's value is the JSON text of the request the hooks leave, or, when they queued
// actions (pm.environment.set, pm.sendRequest, changes to ctx.pluginData), of
// {__action: "action.multi", actions, requestAfter: the request}. Changes to ctx.pluginData
// come first in that list as {__action: "storage.set", key: "__pluginDataEnvelope", value}, the
// value holding only the entries whose JSON changed during the hooks.
std::string beforeRequestScript(std::string_view mainJs, const Json &request, const Json &state,
                                const Json &busState, PluginContextHelpers helpers);
// With `inputs`, the large inputs are read as they say (shared with the worker or embedded).
std::string beforeRequestScript(std::string_view mainJs, const Json &request, const Json &state,
                                const Json &busState, PluginContextHelpers helpers,
                                PluginScriptInputs &inputs);

} // namespace ostrevan
