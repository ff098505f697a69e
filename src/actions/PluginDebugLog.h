#pragma once

#include "common/Json.h"

#include <cstddef>
#include <string>

namespace ostrevan {

class RuntimeRendererState;

// The plugin debug log: the plugin-data list "pluginDebugLogs" (never saved, never handed to
// plugin code), newest last. A line is added to a copy of the list, which replaces it; the
// workspace is saved and notified and the interface rebuilt, so an open log view shows it.
void appendPluginDebugLog(RuntimeRendererState &state, const std::string &line);

// The line of a debug.log action: "[<local time>] [<level>] [<pluginId>] <message>", with "info",
// "unknown-plugin" and "Debug log" for fields that are absent or null.
std::string pluginDebugLogLine(const Json &action);

// Lines kept; older ones are dropped, so a command that logs in a loop cannot grow the list
// without end.
inline constexpr std::size_t pluginDebugLogLimit = 500;

} // namespace ostrevan
