#include "plugins/PluginCommandScript.h"

#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptText.h"

namespace ostrevan {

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
    script += inputs.expression("command.busState", input.busState);
    script += ",\n  ";
    script += jsJsonExpression(input.extraContext);
    script += ");\n}()";
    return script;
}

} // namespace ostrevan
