#pragma once

#include "common/Json.h"

#include <string>

namespace ostrevan {

// Node id -> owning plugin id for a layout, in the order the ids are first met: depth first,
// node before its `children`, then its `tabs`. The owner is the text of `pluginOwner`, else
// `ownerPluginId`, else `pluginId` (each read only when those before it are absent or null);
// nodes without an id or with an empty owner are left out, and a later node with the same id
// replaces the owner in the first one's place.
Json collectUiOwnership(const Json &layout);

class AppState;

// Stores the ownership report {owners, updatedAt} of `layout` under the plugin-data key
// `resultKey` (merged one level into a map already there), which notifies. The caller saves.
void storeUiOwnershipReport(AppState &appState, const Json &layout, const std::string &resultKey);

} // namespace ostrevan
