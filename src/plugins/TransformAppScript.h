#pragma once

#include "common/Json.h"
#include "plugins/PluginContextPrelude.h"

#include <string>
#include <string_view>

namespace ostrevan {

// The script that runs one plugin's transformApp over `app` (the definition with its
// pluginData, appData, state and pluginBus entries). The plugin's source runs in a function
// scope of its own; `app` arrives as a JSON literal. The script's value is the JSON text of the
// next definition:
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

} // namespace ostrevan
