#include "plugins/PluginContextPrelude.h"

#include "plugins/PluginCommandContextPrelude.h"
#include "plugins/PluginScriptText.h"
#include "plugins/PluginScripts.h"

#include <array>

namespace ostrevan {

std::string_view pluginContextPrelude()
{
    // The wrappers of transforms and hooks are helpers too: kept in a realm's module cache, each
    // is parsed once per realm instead of once per script.
    static const std::string source =
        std::string(boundedJsonTextFunction()) + std::string(pluginScript("plugin-context.js")) +
        std::string(pluginCommandContextPrelude()) +
        "function __runTransformApp(module, app, reportsUnreadState) {\n" +
        std::string(pluginScript("transform-wrapper.js")) +
        "\n}\nfunction __runBeforeRequest(module, request, state, busState, __bus) {\n" +
        std::string(pluginScript("before-request-wrapper.js")) +
        "\n}\nfunction __runAfterResponse(module, request, response, state, packageId, busState, "
        "__bus) {\n" +
        std::string(pluginScript("after-response-wrapper.js")) + "\n}\n";
    return source;
}

namespace {

constexpr std::array<std::string_view, 13> helperNames = {
    "__isPlainObject",           "__isThenable",          "__createMediaBuilders",
    "__createBluetoothBuilders", "__createUiTreeHelpers", "__createPluginBus",
    "__createUiSelectorApi",     "__runPluginCommand",    "__jsonText",
    "__withGivenContext",        "__runTransformApp",     "__runBeforeRequest",
    "__runAfterResponse"};

} // namespace

std::string pluginContextModuleSource()
{
    // Frozen through and through: the helpers themselves as well as the object that holds them,
    // so no plugin can change what they do for the plugins after it.
    std::string source(pluginContextPrelude());
    source += "module.exports = Object.freeze({";
    for (std::string_view name : helperNames)
        source += std::string(name) + ": Object.freeze(" + std::string(name) + "), ";
    source += "});\n";
    return source;
}

std::string pluginContextHelpers(PluginContextHelpers how)
{
    if (how == PluginContextHelpers::Embedded)
        return std::string(pluginContextPrelude());
    std::string text = "var __pluginContext = globalThis.__pluginModules && "
                       "globalThis.__pluginModules[";
    text += jsStringLiteral(pluginContextModuleKey);
    text += "];\nif (!__pluginContext) throw new Error(";
    text += jsStringLiteral(pluginContextHelpersMissingText);
    text += ");\n";
    for (std::string_view name : helperNames)
        text += "var " + std::string(name) + " = __pluginContext." + std::string(name) + ";\n";
    return text;
}

} // namespace ostrevan
