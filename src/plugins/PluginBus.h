#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrevan {

class PluginScriptInputs;

class AppState;

// The plugin bus: variables, channels and a trace of recent writes, kept in the plugin data
// under "pluginBus" and saved with the workspace. Plugin code reads it through the snapshot and
// changes it only by returning action maps.
class PluginBus
{
public:
    explicit PluginBus(AppState &appState);

    // Applies one bus action map and completes, with the state after the action, once the
    // workspace has been saved. `pluginId` is the writing plugin when the caller knows it.
    QCoro::Task<Json> handlePluginBusAction(Json action,
                                            std::optional<std::string> pluginId = std::nullopt);
    // What plugin code receives as the bus state: no private names, plus the plain values and
    // plugin variables of the plugin data.
    Json pluginBusSnapshot() const;

    // The bus entry of the plugin data as plugin code may see it: variables and channels
    // without private names, as in the snapshot.
    static Json publicPluginBusEntry(const Json &entry);
    // The runtime state, with that bus entry.
    Json runtimeStateForPlugins() const;
    // The runtime state for a script that receives it under `name`: the collections, the bulk
    // of a large workspace, reach `inputs` as text written straight from the model, and are
    // null in what is returned. `collectionsText`, when given, is that text already written.
    Json runtimeStateForScript(PluginScriptInputs &inputs, const std::string &name,
                               std::shared_ptr<const std::string> collectionsText = {}) const;

    // Whether the snapshot shows the plugin data entry (its plain value or its variables).
    static bool shouldExposePluginDataOnBus(const std::string &key, const Json &value);
    // Names with a segment that starts with "_" or is "private" (and blank names).
    static bool isPrivatePluginBusName(const std::string &name);

    // The longest JSON text of a value that the bus passes on whole.
    static constexpr std::int64_t pluginBusValueLimit = 262144;
    // Trace entries kept, newest last.
    static constexpr std::size_t pluginBusTraceLimit = 200;

private:
    Json pluginBusState() const;
    QCoro::Task<> savePluginBusState(Json state);
    static void appendPluginBusTrace(Json &state, Json fields);
    static Json boundedPluginBusValue(const Json &value);
    static Json publicPluginBusValue(const Json &value);

    AppState &appState;
};

} // namespace ostrevan
