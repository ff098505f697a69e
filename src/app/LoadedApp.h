#pragma once

#include "plugins/PluginManager.h"
#include "workspace/AppState.h"
#include "workspace/PreferencesStore.h"

#include <memory>

namespace ostrevan {

// What start-up hands to the root window: the loaded workspace and the initialised plugin host.
// Both live for the rest of the process; the plugin host, which holds the workspace, goes first.
struct LoadedApp
{
    std::shared_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> pluginManager;
};

} // namespace ostrevan
