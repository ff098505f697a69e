/*
 * Builds the JavaScript text that runs one plugin command, as a function that is called at once.
 * The script first sets up module and exports, from embedded source or the worker's module cache,
 * then brings in the context helpers, and last calls __runPluginCommand. State, bus state and
 * JSON-text members of the extra context pass through one PluginScriptInputs, which decides
 * whether the script embeds them or reads them from the worker.
 */
#include "plugins/PluginCommandScript.h"

#include "plugins/CommandExtraContext.h"
#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptText.h"

namespace ostrevan {
namespace {

// The extra context for the script. A member given as JSON text (jsonTextMember) is read from
// the worker when the command first reads it, and the worker keeps the text while it stays the
// same; without the worker, it is embedded as the value the text stands for.
std::string extraContextExpression(const Json &extraContext, PluginScriptInputs &inputs)
{
    if (!extraContext.is_object())
        return jsJsonExpression(extraContext);
    const bool shared = inputs.form() == PluginScriptInputs::Form::Shared;
    Json inPlace = Json::object();
    std::string loaders;
    for (const auto &[key, value] : extraContext.items()) {
        const std::optional<std::string_view> text = jsonTextOfMember(value);
        if (!text) {
            inPlace[key] = value;
            continue;
        }
        if (!shared) {
            // Text that yields no value becomes a default Json, so one bad member does not stop
            // the script from being built.
            inPlace[key] = tryParseJson(*text, storedFileDepthLimit).value_or(Json());
            continue;
        }
        // The key stays in the object literal as null, and its loader is listed separately for
        // __lazyMembers.
        inPlace[key] = nullptr;
        // Keys a and b give ["a", function () {…}], ["b", function () {…}]; the outer brackets are
        // added at the end.
        loaders += loaders.empty() ? "[" : ", [";
        loaders += jsStringLiteral(key);
        loaders += ", function () { return ";
        // The prefix keeps a member's text apart from other shared names: key "state" becomes
        // "command.extraContext/state", not "command.state".
        loaders += inputs.textExpression("command.extraContext/" + key, std::string(*text));
        loaders += "; }]";
    }
    if (loaders.empty())
        return jsJsonExpression(inPlace);
    return "__lazyMembers(" + jsJsonExpression(inPlace) + ", [" + loaders + "])";
}

} // namespace

std::string pluginCommandScript(const PluginCommandScriptInput &input)
{
    PluginScriptInputs embedded;
    return pluginCommandScript(input, embedded);
}

std::string pluginCommandScript(const PluginCommandScriptInput &input, PluginScriptInputs &inputs)
{
    std::string script(functionOpening);
    script += " () {\n";
    if (input.embeddedSource) {
        script += "var module = {exports: {}};\n"
                  "var exports = module.exports;\n";
        script += functionScopeScript(*input.embeddedSource);
        script += "(module, exports);\n";
    } else {
        script += "var __moduleKey = ";
        script += jsStringLiteral(input.moduleKey);
        script += ";\n"
                  "var __cachedModule = globalThis.__pluginModules ? "
                  "globalThis.__pluginModules[__moduleKey] : undefined;\n"
                  "if (!__cachedModule) throw new Error('Plugin module cache miss: ' + "
                  "__moduleKey);\n"
                  "var module = {exports: __cachedModule};\n"
                  "var exports = module.exports;\n";
    }
    // Must precede the call below: in the module cache form, __runPluginCommand is a var assigned
    // here.
    script += pluginContextHelpers(input.embeddedSource ? PluginContextHelpers::Embedded
                                                        : PluginContextHelpers::FromModuleCache);
    // The state is the bulk of the script: appended once, without temporaries.
    const std::string stateExpression = inputs.textExpression("command.state", input.stateJson);
    script.reserve(script.size() + stateExpression.size() + 4096);
    script += "return __runPluginCommand(module, ";
    script += jsStringLiteral(input.commandId);
    script += ",\n  ";
    script += stateExpression;
    script += ",\n  ";
    script += jsJsonExpression(input.request);
    script += ",\n  ";
    // Arguments are positional: module, command id, state, request, bus state, extra context.
    script += inputs.expression("command.busState", input.busState);
    script += ",\n  ";
    script += extraContextExpression(input.extraContext, inputs);
    script += ");\n}()";
    return script;
}

} // namespace ostrevan
