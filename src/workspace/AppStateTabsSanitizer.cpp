#include "workspace/AppState.h"

#include "common/Text.h"
#include "workspace/PluginDataKeys.h"

#include <set>

// Cleaning of the stored workspace tabs, run whenever a snapshot is loaded, applied or exported.

namespace ostrevan {

Json AppState::sanitizeRuntimeAppStateTab(const Json &tab)
{
    Json copy = tab;
    auto snapshot = copy.find("snapshot");
    if (snapshot == copy.end() || !snapshot->is_object())
        return copy;
    auto nested = snapshot->find("pluginData");
    if (nested != snapshot->end() && nested->is_object()) {
        // A tab's snapshot never carries tab state of its own, or tabs would nest without end.
        nested->erase(std::string(pluginDataKey::runtimeAppStateTabs));
        nested->erase(std::string(pluginDataKey::runtimeAppStateSharedData));
        nested->erase(std::string(pluginDataKey::appStateTabRuns));
    }
    return copy;
}

void AppState::sanitizeRuntimeAppStateTabsFrom(Json &map)
{
    const Json *state = findMember(map, pluginDataKey::runtimeAppStateTabs);
    if (!state || !state->is_object())
        return;
    const Json *tabs = findMember(*state, "tabs");
    if (!tabs || !tabs->is_array())
        return;

    std::set<std::string> used;
    int n = 1;
    auto nextFallbackName = [&] {
        while (used.contains("New Tab " + std::to_string(n)))
            ++n;
        std::string name = "New Tab " + std::to_string(n);
        used.insert(name);
        ++n;
        return name;
    };

    Json kept = Json::array();
    for (const auto &entry : *tabs) {
        if (!entry.is_object())
            continue;
        Json copy = sanitizeRuntimeAppStateTab(entry);
        std::string name = trimmedText(lenientText(entry, "name"));
        if (name.empty() || name == "App State")
            name = nextFallbackName();
        copy["name"] = name;
        used.insert(name);
        kept.push_back(std::move(copy));
    }
    Json sanitized = *state;
    sanitized["tabs"] = std::move(kept);
    map[std::string(pluginDataKey::runtimeAppStateTabs)] = std::move(sanitized);
}

} // namespace ostrevan
