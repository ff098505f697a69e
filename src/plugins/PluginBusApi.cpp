#include "plugins/PluginBusApi.h"

#include "plugins/PluginScripts.h"

namespace ostrevan {

std::string_view pluginBusApiSource()
{
    return pluginScript("plugin-bus-api.js");
}

} // namespace ostrevan
