#pragma once

#include "common/Json.h"
#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptInputs.h"

#include <string>
#include <string_view>

namespace ostrevan {

// The script that runs one plugin's after-response hooks on one shared ctx: the top-level
// `afterResponse(ctx)`, then `hooks.afterResponse(ctx)`, then `hooks.onResponse(ctx)`, those that
// exist. The plugin's source runs anew in a function scope of its own; the request, response,
// state and bus snapshot arrive as JSON literals. A promise result counts as no result.
//
// The script's value is the JSON text of the result: the response object unless a hook gave
// something else; a list becomes {__action: "multi", actions: the list}. Bus action maps that
// ctx.bus builds carry the manifest's id as `pluginId`, else `packageId`.
//
// ctx.$ / dollar / jquery / querySelectorAll select over the `uiTargetRegistry` of the plugin
// data and the definition that the worker's latest transform left in the global `app`. The UI
// actions they queue are folded into the result as a "multi" action when the result is nothing,
// an empty object, an action map or a list.
std::string afterResponseScript(std::string_view mainJs, const Json &request,
                                const Json &response, const Json &state,
                                const std::string &packageId, const Json &busState,
                                PluginContextHelpers helpers);
// With `inputs`, the large inputs are read as they say (shared with the worker or embedded).
std::string afterResponseScript(std::string_view mainJs, const Json &request, const Json &response,
                                const Json &state, const std::string &packageId,
                                const Json &busState, PluginContextHelpers helpers,
                                PluginScriptInputs &inputs);

} // namespace ostrevan
