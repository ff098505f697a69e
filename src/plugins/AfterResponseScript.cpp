#include "plugins/AfterResponseScript.h"

#include "plugins/PluginBusApi.h"
#include "plugins/PluginScriptText.h"

namespace ostrevan {
namespace {

// Runs inside the function that receives the module, request, response, state, the package id
// and busState; `__bus` is the bus object constructor.
constexpr std::string_view afterResponseWrapper = R"js(
var noPromise = function (value) { return __isThenable(value) ? undefined : value; };
var exported = module.exports || {};
var manifest = __isPlainObject(exported.manifest) ? exported.manifest : {};
var pluginId = manifest.id ? String(manifest.id) : packageId;
var pluginData = state && state.pluginData ? state.pluginData : {};
var bus = __bus(busState, pluginId);
var bodyOf = function (value) { return (value && value.body) || ''; };
var ctx = {
  request: request,
  response: response,
  responseJson: response,
  responseBody: bodyOf(response),
  state: state,
  pluginData: pluginData,
  appData: pluginData,
  appdata: pluginData,
  busState: busState,
  bus: bus
};
var result = response;
if (typeof exported.afterResponse === 'function') {
  ctx.responseBody = bodyOf(response);
  ctx.responseJson = response;
  result = noPromise(exported.afterResponse(ctx)) || response;
  ctx.response = result;
}
var hooks = exported.hooks;
if (hooks && typeof hooks.afterResponse === 'function') {
  result = noPromise(hooks.afterResponse(ctx)) || ctx.response || response;
}
if (hooks && typeof hooks.onResponse === 'function') {
  result = noPromise(hooks.onResponse(ctx)) || result || ctx.response || response;
}
if (Array.isArray(result)) result = { __action: 'multi', actions: result };
return JSON.stringify(result);
)js";

} // namespace

std::string afterResponseScript(std::string_view mainJs, const Json &request,
                                const Json &response, const Json &state,
                                const std::string &packageId, const Json &busState,
                                PluginContextHelpers helpers)
{
    std::string script = "(function () {\n"
                         "var module = {exports: {}};\n"
                         "var exports = module.exports;\n";
    script += functionScopeScript(mainJs);
    script += "(module, exports);\n"
              "return (function (module, request, response, state, packageId, busState, __bus) "
              "{\n";
    script += pluginContextHelpers(helpers);
    script += afterResponseWrapper;
    script += "})(module, ";
    script += jsJsonExpression(request);
    script += ", ";
    script += jsJsonExpression(response);
    script += ", ";
    script += jsJsonExpression(state);
    script += ", ";
    script += jsStringLiteral(packageId);
    script += ", ";
    script += jsJsonExpression(busState);
    script += ", ";
    script += pluginBusApiSource();
    script += ");\n})()";
    return script;
}

} // namespace ostrevan
