#include "plugins/BeforeRequestScript.h"

#include "plugins/PluginScriptText.h"

namespace ostrevan {
std::string beforeRequestScript(std::string_view mainJs, const Json &request, const Json &state,
                                const Json &busState, PluginContextHelpers helpers)
{
    PluginScriptInputs embedded;
    return beforeRequestScript(mainJs, request, state, busState, helpers, embedded);
}

std::string beforeRequestScript(std::string_view mainJs, const Json &request, const Json &state,
                                const Json &busState, PluginContextHelpers helpers,
                                PluginScriptInputs &inputs)
{
    std::string script = moduleScopeScriptStart(mainJs);
    script += "return function (module, request, state, busState) {\n";
    script += pluginContextHelpers(helpers);
    script += "return __runBeforeRequest(module, request, state, busState, __createPluginBus);\n";
    script += "}(module, ";
    script += jsJsonExpression(request);
    script += ", ";
    script += inputs.expression("state", state);
    script += ", ";
    script += inputs.expression("busState", busState);
    script += ");";
    script += moduleScopeScriptEnd;
    return script;
}

} // namespace ostrevan
