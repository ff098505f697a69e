#pragma once

#include "common/Json.h"
#include "plugins/PluginScriptInputs.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

class AppState;
class PluginBus;

// What every transform reads besides the definition: the plugin data as plugins see it (also
// the state's `pluginData`), the bus snapshot, and the workspace state with null in place of
// the saved requests and of its plugin data. The scripts read it by reference, and the texts of
// its members are written once for as long as they stay the same.
struct TransformContextValues
{
    Json pluginData = Json::object();
    Json pluginBus = Json::object();
    Json state = Json::object();
    std::shared_ptr<MemberTextMemo> texts = std::make_shared<MemberTextMemo>();

    // A copy of the context member `key` ("pluginData", "appData", "appdata", "pluginBus",
    // "state") as a transform hands it back; null for any other key.
    Json copyOf(const std::string &key) const;
    // A copy of the member `key` of the state.
    Json copyOfStateMember(const std::string &key) const;
};

// The context of the transforms, kept up to date with the workspace in place: only what changed
// since the last transform is built again, so the transforms of a rebuild, and the rebuilds that
// follow, neither copy nor write an unchanged response body again. UI thread only.
class TransformContext
{
public:
    TransformContext(const AppState &appState, const PluginBus &bus)
        : appState(appState), bus(bus)
    {
    }

    // The context as the workspace is now. Valid until the next call.
    const TransformContextValues &current();

private:
    void refreshPluginData();
    void refreshPluginBus();
    void refreshState();
    // Puts `value` in place of the member `key` of `object` (one of the values), when it differs.
    void put(Json &object, const std::string &key, Json value);

    const AppState &appState;
    const PluginBus &bus;
    bool built = false;
    TransformContextValues values;
    // The entries of the plugin data that the view holds, as they were when it was built.
    std::vector<std::pair<std::string, Json>> source;
};

} // namespace ostrevan
