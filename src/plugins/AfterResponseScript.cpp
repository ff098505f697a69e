#include "plugins/AfterResponseScript.h"

#include "plugins/PluginScriptText.h"

namespace ostrevan {
std::string afterResponseScript(std::string_view mainJs, const Json &request,
                                const Json &response, const Json &state,
                                const std::string &packageId, const Json &busState,
                                PluginContextHelpers helpers)
{
    PluginScriptInputs embedded;
    return afterResponseScript(mainJs, request, response, state, packageId, busState, helpers,
                               embedded);
}

std::string afterResponseScript(std::string_view mainJs, const Json &request, const Json &response,
                                const Json &state, const std::string &packageId,
                                const Json &busState, PluginContextHelpers helpers,
                                PluginScriptInputs &inputs)
{
    std::string script = moduleScopeScriptStart(mainJs);
    script += "return function (module, request, response, state, packageId, busState) {\n";
    script += pluginContextHelpers(helpers);
    script += "return __runAfterResponse(module, request, response, state, packageId, busState, "
              "__createPluginBus);\n";
    script += "}(module, ";
    script += jsJsonExpression(request);
    script += ", ";
    script += inputs.expression("response", response);
    script += ", ";
    script += inputs.expression("state", state);
    script += ", ";
    script += jsStringLiteral(packageId);
    script += ", ";
    script += inputs.expression("busState", busState);
    script += ");";
    script += moduleScopeScriptEnd;
    return script;
}

} // namespace ostrevan
