#pragma once

#include "common/Json.h"
#include "plugins/PluginPackage.h"

#include <string>

namespace ostrevan {

// The plugin list's search test: the trimmed, lower-cased query is contained in the
// lower-cased text; an empty query matches everything.
bool textMatchesPluginSearch(const std::string &text, const std::string &query);

// What the search looks at for an installed plugin, joined by single spaces: id, name, version,
// priority, the permissions, "enabled active on" or "disabled inactive off", and the whole
// source. So "off" finds the disabled plugins and a word of the source the plugins using it.
std::string installedPluginSearchText(const PluginPackage &plugin);

// Whether a scanned entry matches: its `name`, `path`, `id`, `manifest` (as JSON text) and
// `mainJs`, those present, joined by single spaces. An entry that is not a map matches only an
// empty query.
bool scannedPluginMatchesSearch(const Json &entry, const std::string &query);

// How one scanned plugin file is shown.
struct ScannedPluginRowState
{
    std::string title;      // `name`, else "Unknown plugin"
    std::string subtitle;   // `path`
    bool installed = false; // a check mark instead of a document
    std::string buttonText; // "Installed", "Install" or "Unreadable"
    bool buttonEnabled = false;
    std::string path;
    std::string mainJs;     // the inline source, empty when the entry has none
};

// The row of a map entry of the scan's `files`: installable when `readable` is true or it
// carries a non-empty `mainJs`; its button works only when it is not installed, has a path and
// is installable.
ScannedPluginRowState scannedPluginRowState(const Json &entry);

// The map the View dialog shows: id, name, version, priority, permissions, enabled.
Json pluginManifestMap(const PluginPackage &plugin);

// The text of a new plugin: a single-file plugin with the id "custom-plugin-<epochMillis>",
// priority 900, a transformApp that returns the app unchanged and no commands.
std::string defaultPluginSourceTemplate(std::int64_t epochMillis);

} // namespace ostrevan
