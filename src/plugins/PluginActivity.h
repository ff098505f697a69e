#pragma once

#include <cstdint>
#include <optional>

namespace ostrevan {

class AppState;

// The timing conditions that hold rebuilds and notifications back, and the record of running
// plugin commands that one of them reads.
class PluginActivity
{
public:
    explicit PluginActivity(const AppState &appState);

    // A UI robot run is going on: the plugin data entry "uiRobotLastRun" says "running".
    bool uiRobotRunActive() const;
    // Less than 120 ms have passed since the last user input anywhere.
    bool recentGlobalInputActive() const;
    // A plugin command is running, or the last one started or ended less than 80 ms ago.
    bool recentPluginCommandActive() const;

    // A plugin command's script went to the worker, or came back.
    void pluginCommandStarted();
    void pluginCommandEnded();

private:
    const AppState &appState;
    // Plugin commands whose script is in the worker now.
    int pluginCommandsRunning = 0;
    // When a plugin command's script last went to the worker or came back (epoch micros).
    std::optional<std::int64_t> lastPluginCommandAt;
};

} // namespace ostrevan
