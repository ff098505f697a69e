#include "plugins/TransformAppScript.h"

#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptText.h"

namespace ostrevan {
namespace {

// Runs inside the function that receives the plugin's module and the definition as `app`.
constexpr std::string_view transformWrapper = R"js(
if (app.pluginData === undefined || app.pluginData === null) app.pluginData = {};
if (app.appData === undefined || app.appData === null) app.appData = app.pluginData;
app.appdata = app.appData;
if (app.state === undefined || app.state === null) app.state = {};
var givenState = app.state;
var activeRequest = __isPlainObject(app.state) && __isPlainObject(app.state.activeRequest)
  ? app.state.activeRequest : null;
var bus = app.pluginBus || {};
var api = {
  app: app,
  appData: app.appData,
  appdata: app.appData,
  bus: bus,
  state: app.state,
  request: { active: activeRequest, current: activeRequest },
  media: __createMediaBuilders(module),
  bluetooth: __createBluetoothBuilders(module),
  ui: __createUiTreeHelpers(module)
};
var ctx = {
  app: app,
  api: api,
  state: app.state,
  pluginData: app.pluginData,
  appData: app.appData,
  appdata: app.appData,
  bus: bus,
  request: api.request,
  media: api.media,
  bluetooth: api.bluetooth
};
var transform = module.exports ? module.exports.transformApp : undefined;
var next = app;
if (transform !== undefined && transform !== null) {
  if (transform.length <= 1) {
    var result = transform(ctx);
    if (__isThenable(result)) result = undefined;
    if (result && result.app) next = result.app;
    else if (result) next = result;
    else if (ctx.app) next = ctx.app;
  } else {
    var returned = transform(app, api);
    if (__isThenable(returned)) returned = undefined;
    if (returned) next = returned;
  }
}
// The hooks that run later in this runtime select over the latest definition.
globalThis.app = next;
if (reportsUnreadState) return __withUnreadMembers(next, givenState, __jsonText);
return __jsonText(next);
)js";

} // namespace

std::string transformAppScript(std::string_view mainJs, const Json &app,
                               PluginContextHelpers helpers)
{
    PluginScriptInputs embedded;
    return transformAppScript(mainJs, app, helpers, embedded);
}

std::string transformAppScript(std::string_view mainJs, const Json &app,
                               PluginContextHelpers helpers, PluginScriptInputs &inputs)
{
    std::string script = moduleScopeScriptStart(mainJs);
    script += "return (function (module, app, reportsUnreadState) {\n";
    script += pluginContextHelpers(helpers);
    script += transformWrapper;
    script += "})(module, ";
    script += inputs.expression("app", app);
    script += inputs.form() == PluginScriptInputs::Form::Shared ? ", true);" : ", false);";
    script += moduleScopeScriptEnd;
    return script;
}

std::optional<Json> readTransformResult(const std::string &text, PluginScriptInputs::Form form,
                                        Json &app, std::vector<std::string> *unread)
{
    if (form != PluginScriptInputs::Form::Shared)
        return tryParseJson(text);
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos)
        return tryParseJson(text);
    const std::optional<Json> unreadKeys =
        tryParseJson(std::string_view(text).substr(0, lineEnd));
    std::optional<Json> next = tryParseJson(std::string_view(text).substr(lineEnd + 1));
    if (!unreadKeys || !unreadKeys->is_array() || !next || !next->is_object())
        return next;
    const auto state = next->find("state");
    const auto given = app.find("state");
    if (state == next->end() || !state->is_object() || given == app.end() || !given->is_object())
        return next;
    for (const Json &key : *unreadKeys) {
        if (!key.is_string())
            continue;
        if (unread)
            unread->push_back(key.get<std::string>());
        const auto member = state->find(key.get_ref<const std::string &>());
        const auto original = given->find(key.get_ref<const std::string &>());
        if (member != state->end() && member->is_null() && original != given->end())
            *member = std::move(*original);
    }
    return next;
}

} // namespace ostrevan
