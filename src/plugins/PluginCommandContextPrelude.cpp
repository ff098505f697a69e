#include "plugins/PluginCommandContextPrelude.h"

#include "plugins/PluginBusApi.h"
#include "plugins/PluginScripts.h"

#include <string>

namespace ostrevan {
std::string_view pluginCommandContextPrelude()
{
    static const std::string source = std::string(pluginScript("command-value-helpers.js")) +
                                      std::string(pluginScript("ui-selector-api.js")) +
                                      "function __createPluginBus(busState, pluginId) {\n"
                                      "  return " +
                                      std::string(pluginBusApiSource()) +
                                      "(busState, pluginId);\n}\n" +
                                      std::string(pluginScript("command-run.js"));
    return source;
}

} // namespace ostrevan
