#pragma once

#include "pluginlibrary/PluginListPanel.h"

namespace ostrevan {

class ActionRuntime;
class RuntimeRendererState;

// The plugin library of one renderer: the plugin list panel. Made by the composition root for a
// renderer and its action runtime; it registers its node types with the renderer and lives as
// long as that renderer.
class PluginLibrary
{
public:
    PluginLibrary(RuntimeRendererState &renderer, ActionRuntime &actions);

    PluginListPanel pluginList;
};

} // namespace ostrevan
