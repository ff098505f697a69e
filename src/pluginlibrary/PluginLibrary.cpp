/*
 * Builds both panels over one renderer, registers their node types and gives the list panel a
 * callback through which it draws the builder's entry in its own section.
 */
#include "pluginlibrary/PluginLibrary.h"

#include "actions/ActionRuntime.h"
#include "runtime/RuntimeRendererState.h"

namespace ostrevan {

PluginLibrary::PluginLibrary(RuntimeRendererState &renderer, ActionRuntime &actions)
    : pluginList(renderer, actions.ports), aiBuilder(renderer, actions)
{
    registerPluginListNodeTypes(renderer.nodeTypes(), pluginList);
    registerAiPluginBuilderNodeTypes(renderer.nodeTypes(), aiBuilder);
    pluginList.aiPluginBuilderToggle = [this](NodeBuildContext &context) -> std::optional<ViewNode> {
        return aiBuilder.aiPluginBuilderToggle(context);
    };
}

} // namespace ostrevan
