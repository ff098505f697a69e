#pragma once

#include "common/Json.h"
#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptInputs.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan {

// The script that runs one plugin's transformApp over `app` (the definition with its
// pluginData, appData, state and pluginBus entries). The plugin's source runs in a function
// scope of its own; `app` arrives as a JSON literal. The script's value starts with a line of
// its own, {"declaredTimers": ...}: the JSON of the module's `timers` (an empty list when falsy)
// as the module gave them before the transform ran, or null when reading them threw (see
// takeDeclaredTimers). Then comes the JSON text of the next definition:
// - no transformApp: `app` as given (with its context members);
// - transformApp(ctx) (declared with at most one parameter): a result with a truthy `app`
//   member gives that member, another truthy result itself, else ctx.app;
// - transformApp(app, api): a truthy result, else `app` as the transform left it.
// A promise result counts as no result. The host checks that the text is a JSON object.
// The next definition also stays in the runtime as the global `app`, where the selectors of
// later after-response hooks find it.
// `helpers` says where the script finds the shared context helpers.
std::string transformAppScript(std::string_view mainJs, const Json &app,
                               PluginContextHelpers helpers);
// With shared `inputs`, the text may start with a line of its own: the JSON list of the members
// of app.state that the script never read nor replaced; they are null in the definition after
// it, and readTransformResult puts back those of `app`.
std::string transformAppScript(std::string_view mainJs, const Json &app,
                               PluginContextHelpers helpers, PluginScriptInputs &inputs);
// As transformAppScript with shared `inputs`, for one step of a chain of transforms in the worker
// (see PluginCommandWorker::evaluateChainStep): the definition is the map held under `slot`,
// with each member of `members` in its place (the context members, null where `inputs` gives
// them from elsewhere).
std::string chainedTransformAppScript(std::string_view mainJs, const std::string &slot,
                                      const Json &members, PluginContextHelpers helpers,
                                      PluginScriptInputs &inputs);
// The next definition from the text of a transformAppScript built with inputs of `form` over `app`;
// nullopt when the text is no JSON. Takes the unread state members from `app`; with `unread`,
// also lists them there (a member that `app` holds as null, because the script read it as text,
// stays null in the result).
// With `given`, also lists there the context members (pluginData, appdata, appData, pluginBus,
// state) that the script handed back as it got them: those are taken from `app`.
std::optional<Json> readTransformResult(std::string_view text, PluginScriptInputs::Form form,
                                        Json &app, std::vector<std::string> *unread = nullptr,
                                        std::vector<std::string> *given = nullptr);

// The declarations of the first line of a transformAppScript's text, and the rest of the text
// for readTransformResult. The declarations are nullopt when the line is missing or says null,
// and when it is no JSON.
struct DeclaredTimersLine
{
    std::optional<Json> timers;
    std::string_view rest;
};
DeclaredTimersLine takeDeclaredTimers(std::string_view text);

} // namespace ostrevan
