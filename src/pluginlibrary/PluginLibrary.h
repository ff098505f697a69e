#pragma once

#include "pluginlibrary/AiPluginBuilderPanel.h"
#include "pluginlibrary/PluginListPanel.h"

namespace ostrevan {

class ActionRuntime;
class RuntimeRendererState;

// The plugin library of one renderer: the plugin list panel and the AI builder panel, whose
// entry the list draws. Made by the composition root for a renderer and its action runtime; it
// registers its node types with the renderer and lives as long as that renderer.
class PluginLibrary
{
public:
    PluginLibrary(RuntimeRendererState &renderer, ActionRuntime &actions);

    PluginListPanel pluginList;
    AiPluginBuilderPanel aiBuilder;
};

} // namespace ostrevan
