#pragma once

#include "common/Json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevan {

// A plugin's identity, read from its JSON form and not changed afterwards. `priority` orders
// the plugins, lower first; `permissions` are kept and written back, nothing checks them.
struct PluginManifest
{
    std::string id;
    std::string name = "Plugin";
    std::string version = "1.0.0";
    std::int64_t priority = 100;
    std::vector<std::string> permissions;

    // Missing and null members take their defaults (a missing id: a fresh id made from the
    // clock in milliseconds); a member of the wrong kind throws JsonTypeError naming it.
    static PluginManifest fromJson(const Json &json);
    // {"id", "name", "version", "priority", "permissions"}.
    Json toJson() const;
};

} // namespace ostrevan
