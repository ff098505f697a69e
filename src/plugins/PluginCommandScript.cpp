#include "plugins/PluginCommandScript.h"

#include "plugins/PluginScriptText.h"

namespace ostrevan {

std::string pluginCommandScript(const PluginCommandScriptInput &input)
{
    std::string script = "(function(){\n"
                         "const __moduleKey = ";
    script += jsStringLiteral(input.moduleKey);
    script += ";\n";
    if (input.embeddedSource) {
        script += "const module = {exports: {}};\n"
                  "const exports = module.exports;\n";
        script += functionScopeScript(*input.embeddedSource);
        script += "(module, exports);\n";
    } else {
        script += "const __cached = (globalThis.__pluginModules || {})[__moduleKey];\n"
                  "if (!__cached) throw new Error('Plugin module cache miss: ' + __moduleKey);\n"
                  "const module = {exports: __cached};\n"
                  "const exports = module.exports;\n";
    }
    // The state is the bulk of the script: appended once, without temporaries.
    const std::string stateExpression = jsJsonTextExpression(input.stateJson);
    script.reserve(script.size() + stateExpression.size() + 4096);
    script += "const state = ";
    script += stateExpression;
    script += ";\n";
    script += "const request = " + jsJsonExpression(input.request) + ";\n";
    script += "const __extraContext = " + jsJsonExpression(input.extraContext) + ";\n";
    script += "const __commandId = " + jsStringLiteral(input.commandId) + ";\n";
    script += "const __pluginDataUpdates = {};\n"
              "let __needsRefresh = false;\n"
              "const __pluginData = state && state.pluginData && typeof state.pluginData === "
              "'object' ? state.pluginData : {};\n"
              "const ctx = {state, request, pluginData: __pluginData, busState: ";
    script += jsJsonExpression(input.busState);
    script += "};\n"
              "for (const key of Object.keys(__extraContext)) ctx[key] = __extraContext[key];\n"
              "ctx.getPluginData = function(key, fallbackValue) {\n"
              "  if (key === null || key === undefined || String(key).trim() === '') "
              "return fallbackValue;\n"
              "  return Object.prototype.hasOwnProperty.call(ctx.pluginData, key) ? "
              "ctx.pluginData[key] : fallbackValue;\n"
              "};\n"
              "ctx.setPluginData = function(key, value) {\n"
              "  if (key === null || key === undefined || String(key).trim() === '')\n"
              "    throw new Error('ctx.setPluginData requires a non-empty key');\n"
              "  const name = String(key).trim();\n"
              "  if (!ctx.pluginData || typeof ctx.pluginData !== 'object') ctx.pluginData = {};\n"
              "  ctx.pluginData[name] = value;\n"
              "  __pluginDataUpdates[name] = value;\n"
              "  __needsRefresh = true;\n"
              "  return {__action: 'setPluginData', key: name, value};\n"
              "};\n"
              "const __commands = module.exports && module.exports.commands;\n"
              "const __command = __commands ? __commands[__commandId] : undefined;\n"
              "if (typeof __command !== 'function') "
              "throw new Error('Command not registered: ' + __commandId);\n"
              "let result = __command(ctx);\n"
              "if (!result) result = ctx.request || request;\n"
              "return JSON.stringify({request: result && result.request ? result.request : result,\n"
              "  pluginDataUpdates: __pluginDataUpdates, uiUpdates: [], needsRefresh: __needsRefresh,\n"
              "  toast: null});\n"
              "})()";
    return script;
}

} // namespace ostrevan
