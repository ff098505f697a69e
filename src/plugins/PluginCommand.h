#pragma once

#include "common/Json.h"

#include <string>

namespace ostrevan {

// A registered plugin command: its id and the plugin that declares it. Rebuilt from the
// plugins' sources at every start and never saved.
struct PluginCommand
{
    std::string id;
    std::string pluginId;
};

// Command id -> command, in registration order; registering an id again keeps its place.
using PluginCommandTable = nlohmann::ordered_map<std::string, PluginCommand>;

} // namespace ostrevan
