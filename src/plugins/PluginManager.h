#pragma once

#include "common/Json.h"
#include "plugins/PluginCommand.h"
#include "plugins/PluginPackage.h"
#include "plugins/PluginTimerDefinition.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ostrevan {

class AppState;
class PreferencesStore;

// The plugin host: the installed plugins and their store, the published app definition, the
// command table and the plugin bus. One manager lives as long as the window; a short-lived
// second one (validating generated plugins) shares nothing with it.
//
// Storage: "plugins.json" in the data directory, mirrored in the preference "plugins". A manager
// built without preferences has no storage: it finds no store and writes nothing.
//
// Everything runs on the UI thread. After dispose() nothing is published, emitted or saved:
// operations still running when it comes fail at their next step instead.
class PluginManager : public QObject
{
    Q_OBJECT

public:
    explicit PluginManager(AppState &appState,
                           std::shared_ptr<PreferencesStore> preferences = nullptr,
                           QObject *parent = nullptr);
    ~PluginManager() override;

    AppState &appState;

    // Start-up: checks the JavaScript engine, loads the store, starts the timers and the
    // background refresh of the critical plugins (which init does not wait for).
    QCoro::Task<> init();
    // Releases timers, the plugins stream and the published values; repeated calls do nothing.
    void dispose();
    bool isDisposed() const { return disposed; }

    // The plugins in plugin order: enabled first, then priority ascending, then the lower-cased
    // name. The packages are shared, not copied.
    PluginList listPlugins() const;

    // Reads the store into the plugin list; without a store nothing changes and nothing is
    // published. Fails when the store is not a JSON array of package maps.
    QCoro::Task<> loadPlugins();
    // Writes the plugin list to the store and the preference. Saves run one after another in
    // call order; each writes the list as it is when its turn comes.
    QCoro::Task<> savePlugins();
    // Flips the plugin's flag; fails with "Plugin not found". A failed save restores the flag.
    QCoro::Task<> togglePlugin(std::string id);
    // Removes the plugin and its commands. An unknown id removes nothing and still rebuilds,
    // saves and emits.
    QCoro::Task<> uninstallPlugin(std::string id);
    // Replaces the plugin's source; its manifest id must stay the same.
    QCoro::Task<> updatePluginSource(std::string id, std::string source);

    // The full rebuild and publication of the app definition; nothing once disposed.
    QCoro::Task<> rebuildAppDefinition();

    // Asks for a full rebuild after `delay` (default: 80 ms, 32 ms while a robot run or a plugin
    // command is active) and returns at once; further requests before it fires re-arm it.
    void scheduleRebuildAppDefinition(
        std::optional<std::chrono::milliseconds> delay = std::nullopt);

    // The one entry through which every command runs: built-in ids are answered here, every
    // other id names a plugin command. The result is for the caller's action interpreter:
    // null, an action map, a list or another value. Failures are thrown to the caller.
    virtual QCoro::Task<Json> runCommand(std::string id, Json extraContext = Json::object());

    // The published app definition and command table.
    const Json &appDefinition() const { return publishedAppDefinition; }
    const PluginCommandTable &commands() const { return publishedCommands; }

    // --- Plugin bus ---------------------------------------------------------------------------
    // Applies one bus action map and completes, with the state after the action, once the
    // workspace has been saved. `pluginId` is the writing plugin when the caller knows it.
    QCoro::Task<Json> handlePluginBusAction(Json action,
                                            std::optional<std::string> pluginId = std::nullopt);
    // What plugin code receives as the bus state: no private names, plus the plain values and
    // plugin variables of the plugin data.
    Json pluginBusSnapshot() const;

    // The longest JSON text of a value that the bus passes on whole.
    static constexpr std::int64_t pluginBusValueLimit = 262144;
    // Trace entries kept, newest last.
    static constexpr std::size_t pluginBusTraceLimit = 200;

    // --- Command dispatch ---------------------------------------------------------------------
    // The longest JSON text of a plugin data value that a command script receives whole.
    static constexpr std::int64_t pluginCommandDataValueLimit = 32768;
    // The most runs that one command may start inside each other (nested commands, after-send
    // commands, file picks, target and command steps), itself included.
    static constexpr int commandNestingLimit = 16;

Q_SIGNALS:
    // The plugins stream: the plugin list after each load, toggle, uninstall, source update and
    // installation. Nothing is replayed to a late listener.
    void pluginsStream(const ostrevan::PluginList &plugins);
    void appDefinitionChanged(const ostrevan::Json &definition);
    void commandsChanged(const ostrevan::PluginCommandTable &commands);

protected:
    // Seams for the parts of the host that run plugin code in the worker.
    // A package made from a plugin's source: the manifest that the source declares, checked.
    virtual QCoro::Task<PluginPackagePtr> _pluginPackageFromJs(std::string source);
    // Adds the commands that the package declares to the command table.
    virtual QCoro::Task<> _registerDeclaredCommands(PluginPackagePtr package);
    // Discards the plugin timers and starts one for every runnable declaration.
    virtual QCoro::Task<> rebuildTimers();
    // Reinstalls the critical plugins in the background after start-up.
    virtual QCoro::Task<> _refreshCriticalPluginsAfterStartup();

    // Timing conditions that hold rebuilds and notifications back.
    // A UI robot run is going on: the plugin data entry "uiRobotLastRun" says "running".
    bool _uiRobotRunActive() const;
    // Less than 120 ms have passed since the last user input anywhere.
    bool _recentGlobalInputActive() const;
    // A plugin command is running, or the last one started or ended less than 80 ms ago.
    bool _recentPluginCommandActive() const;

    // Publishes `table` as the command table (not once disposed).
    void _publishCommands(PluginCommandTable table);

    // --- Command dispatch ---------------------------------------------------------------------
    // Applies what a plugin command's script returned (an envelope or a bare result) for the
    // command's `plugin`, and returns what is left for the caller's action interpreter. `depth`
    // is the nesting depth of the run that produced it.
    QCoro::Task<Json> _applyPluginCommandResult(Json value, PluginPackagePtr plugin, int depth);

private:
    void _publishAppDefinition(Json definition);
    void _emitPlugins();
    // Throws when the manager was destroyed or disposed while the caller waited.
    static void _ensureLive(const QPointer<PluginManager> &guard);

    static QString _appDataDirectory();
    static QString _pluginsStoreFile();
    QCoro::Task<std::optional<std::string>> _readPluginsStore();
    void _writePluginsStore(const std::string &text);
    QCoro::Task<> _savePluginsStep(QPointer<PluginManager> guard);
    QCoro::Task<> _resetLiveThemeRuntimeState();
    void stopAllTimers();

    // Bus helpers.
    Json _pluginBusState() const;
    QCoro::Task<> _savePluginBusState(Json state);
    static void _appendPluginBusTrace(Json &state, Json fields);
    static Json _boundedPluginBusValue(const Json &value);
    static Json _publicPluginBusValue(const Json &value);
    static bool _isPrivatePluginBusName(const std::string &name);
    static bool _shouldExposePluginDataOnBus(const std::string &key, const Json &value);

    // --- Command dispatch ---------------------------------------------------------------------
    // runCommand at a nesting depth (0 for a caller's run); fails beyond commandNestingLimit.
    QCoro::Task<Json> _runCommandAtDepth(std::string id, Json extraContext, int depth);
    // The answer of a built-in core.* command; none when the id is not one of them.
    QCoro::Task<std::optional<Json>> _runCoreCommand(std::string trimmedId, Json extraContext);
    QCoro::Task<Json> _runPluginCommand(std::string id, Json extraContext, int depth);
    Json _addBodyField(const Json &extraContext);
    Json _addHeaderField(const Json &extraContext);
    // The JSON text of the state a command script receives.
    std::string _pluginCommandState(const Json &extraContext) const;
    Json _pluginBusInspectorAction() const;
    // The JSON text of the runtime view of `pluginData` with every value bounded.
    static std::string _pluginCommandRuntimePluginData(const Json &pluginData);
    // The JSON text of `value`, or of its truncation marker when that text is too long.
    static std::string _boundedPluginCommandDataValue(const Json &value);
    // Result application helpers.
    QCoro::Task<Json> _applyMultiResult(Json result, PluginPackagePtr plugin, int depth);
    QCoro::Task<Json> _pickTextFileAndRun(const Json &result, int depth);
    QCoro::Task<Json> _storeRequestByIdResult(Json result, PluginPackagePtr plugin);
    void _applySetPluginDataStep(const Json &step, const PluginPackagePtr &plugin);
    void _refreshPluginAfterCommand(const PluginPackagePtr &plugin);

    std::shared_ptr<PreferencesStore> preferences;

    // Installation order.
    PluginList plugins;

    std::map<std::string, PluginTimerDefinition> timerDefinitions;
    // "<plugin id>:<timer id>" -> timer.
    std::map<std::string, std::unique_ptr<QTimer>> pluginTimers;
    // The last save of the chain; each save waits for it before writing.
    QFuture<void> pluginsSaveChain;
    QTimer appStateNotifyTimer;
    QTimer rebuildTimer;
    QTimer pluginRefreshTimer;
    bool disposed = false;
    std::set<std::string> pendingRefreshPluginIds;

    Json publishedAppDefinition;
    PluginCommandTable publishedCommands;

    // --- Command dispatch ---------------------------------------------------------------------
    // Plugin commands whose script is in the worker now.
    int pluginCommandsRunning = 0;
    // When a plugin command's script last went to the worker or came back (epoch micros).
    std::optional<std::int64_t> lastPluginCommandAt;
};

} // namespace ostrevan
