#pragma once

#include "common/Json.h"
#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginHostSeams.h"
#include "plugins/PluginPackage.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

namespace ostrevan {

class AppDefinitionBuilder;
class AppState;
class PluginActivity;
class PluginBus;
class PluginCommandRegistry;
class PluginInstaller;
class PluginStore;
class SendPipeline;
class UiTargetTrigger;

// Command dispatch: the built-in ids answered here, plugin commands run in the worker with a
// cut-down copy of the state, and what becomes of a plugin command's result: the part applied
// here (plugin data, text updates, bus actions, request replacement, nested commands, sends by
// id, new collections) and the part handed back to the caller's action interpreter (dialogs, UI
// mutations, device steps).
class CommandDispatcher
{
public:
    struct Parts
    {
        AppState &appState;
        const PluginStore &store;
        const PluginCommandRegistry &registry;
        PluginBus &bus;
        AppDefinitionBuilder &appDefinition;
        PluginActivity &activity;
        SendPipeline &sendPipeline;
        UiTargetTrigger &uiTargetTrigger;
        PluginInstaller &installer;
    };
    CommandDispatcher(PluginHostLife lifetime, PluginHostSeams &seams, Parts parts);

    // The one entry through which every command runs; see PluginManager.
    QCoro::Task<Json> runCommand(std::string id, Json extraContext);

    // Applies what a plugin command's script returned (an envelope or a bare result) for the
    // command's `plugin`, and returns what is left for the caller's action interpreter. `depth`
    // is the nesting depth of the run that produced it.
    QCoro::Task<Json> applyPluginCommandResult(Json value, PluginPackagePtr plugin, int depth);

    // The longest JSON text of a plugin data value that a command script receives whole.
    static constexpr std::int64_t pluginCommandDataValueLimit = 32768;
    // The most runs that one command may start inside each other (nested commands, after-send
    // commands, file picks, target and command steps), itself included.
    static constexpr int commandNestingLimit = 16;

private:
    // runCommand at a nesting depth (0 for a caller's run); fails beyond commandNestingLimit.
    QCoro::Task<Json> runCommandAtDepth(std::string id, Json extraContext, int depth);
    // The answer of a built-in core.* command; none when the id is not one of them.
    QCoro::Task<std::optional<Json>> runCoreCommand(std::string trimmedId, Json extraContext);
    QCoro::Task<Json> runPluginCommand(std::string id, Json extraContext, int depth);
    Json addBodyField(const Json &extraContext);
    Json addHeaderField(const Json &extraContext);
    // The JSON text of the state a command script receives.
    std::string pluginCommandState(const Json &extraContext) const;
    Json pluginBusInspectorAction() const;
    // The JSON text of the runtime view of `pluginData` with every value bounded.
    static std::string pluginCommandRuntimePluginData(const Json &pluginData);
    // The JSON text of `value`, or of its truncation marker when that text is too long.
    static std::string boundedPluginCommandDataValue(const Json &value);

    // Result application helpers.
    QCoro::Task<Json> applyMultiResult(Json result, PluginPackagePtr plugin, int depth);
    QCoro::Task<Json> pickTextFileAndRun(Json result, int depth);
    QCoro::Task<Json> storeRequestByIdResult(Json result, PluginPackagePtr plugin);
    void applySetPluginDataStep(const Json &step, const PluginPackagePtr &plugin);
    void refreshPluginAfterCommand(const PluginPackagePtr &plugin);

    PluginHostLife lifetime;
    PluginHostSeams &seams;
    AppState &appState;
    const PluginStore &store;
    const PluginCommandRegistry &registry;
    PluginBus &bus;
    AppDefinitionBuilder &appDefinition;
    PluginActivity &activity;
    SendPipeline &sendPipeline;
    UiTargetTrigger &uiTargetTrigger;
    PluginInstaller &installer;

    // The depth that the next runCommand call continues: set only while a target trigger that a
    // nested run started is being entered.
    int ambientCommandDepth = 0;
};

} // namespace ostrevan
