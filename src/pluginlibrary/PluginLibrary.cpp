#include "pluginlibrary/PluginLibrary.h"

#include "actions/ActionRuntime.h"
#include "runtime/RuntimeRendererState.h"

namespace ostrevan {

PluginLibrary::PluginLibrary(RuntimeRendererState &renderer, ActionRuntime &actions)
    : pluginList(renderer, actions.ports)
{
    registerPluginListNodeTypes(renderer.nodeTypes(), pluginList);
}

} // namespace ostrevan
