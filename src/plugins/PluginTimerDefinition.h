#pragma once

#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

namespace ostrevan {

// One started timer declaration of a plugin (`module.exports.timers`).
struct PluginTimerDefinition
{
    std::string id;
    // The declaring plugin's manifest id.
    std::string pluginId;
    std::string name;
    std::string command;
    std::int64_t intervalSeconds = 0;
    bool enabled = true;
    // The running periodic timer, or none.
    std::unique_ptr<QTimer> timer;
};

} // namespace ostrevan
