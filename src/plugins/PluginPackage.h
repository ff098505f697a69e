#pragma once

#include "plugins/PluginManifest.h"

#include <memory>
#include <string>
#include <vector>

namespace ostrevan {

// One installed plugin: its manifest, its JavaScript source and whether it is switched on.
// Only `enabled` changes after construction; packages are shared (PluginPackagePtr), so a
// change of the flag is seen by every holder.
class PluginPackage
{
public:
    PluginPackage(PluginManifest manifest, std::string mainJs, bool enabled = true);

    // {"manifest": {...}, "mainJs", "enabled"}. A manifest that is not a map fails with
    // JsonTypeError; the other members as PluginManifest::fromJson.
    static PluginPackage fromJson(const Json &json);
    Json toJson() const;

    const PluginManifest &manifest() const { return pluginManifest; }
    const std::string &id() const { return pluginManifest.id; }
    const std::string &mainJs() const { return source; }

    bool enabled() const { return isEnabled; }
    void setEnabled(bool value) { isEnabled = value; }

    // Decided on the source text alone, comments and strings included: the hook's name followed
    // by optional white space and ":" or "=". A hook written in method shorthand
    // (`beforeRequest(ctx) {...}`) is not detected.
    bool hasBeforeRequestHook() const { return beforeRequestHook; }
    bool hasAfterResponseHook() const { return afterResponseHook; }

private:
    PluginManifest pluginManifest;
    std::string source;
    bool isEnabled;
    bool beforeRequestHook;
    bool afterResponseHook;
};

using PluginPackagePtr = std::shared_ptr<PluginPackage>;
using PluginList = std::vector<PluginPackagePtr>;

} // namespace ostrevan
