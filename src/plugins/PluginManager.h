#pragma once

#include "common/Json.h"
#include "plugins/AfterResponseHooks.h"
#include "plugins/AppDefinitionBuilder.h"
#include "plugins/BeforeRequestHooks.h"
#include "plugins/CommandDispatcher.h"
#include "plugins/PluginActivity.h"
#include "plugins/PluginBus.h"
#include "plugins/PluginCommand.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginCommandRegistry.h"
#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginHostSeams.h"
#include "plugins/PluginInstaller.h"
#include "plugins/PluginPackage.h"
#include "plugins/PluginStore.h"
#include "plugins/PluginTimers.h"
#include "plugins/SendPipeline.h"
#include "plugins/UiTargetTrigger.h"
#include "workspace/ApiRequest.h"
#include "workspace/ApiResponse.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

class AppState;
class PreferencesStore;

// The plugin host: the installed plugins and their store, the published app definition, the
// command table and the plugin bus. One manager lives as long as the window; a short-lived
// second one (validating generated plugins) shares nothing with it.
//
// The manager is a facade: each concern lives in a part that owns its state (see the README's
// "Architecture" section), and the methods here hand the work to it. The steps that run plugin
// code, start timers or enter a command stay virtual here, so a test host can replace them; the
// parts reach them only through PluginHostSeams.
//
// Storage: "plugins.json" in the data directory, mirrored in the preference "plugins". A manager
// built without preferences has no storage: it finds no store and writes nothing.
//
// Everything runs on the UI thread. After dispose() nothing is published, emitted or saved:
// operations still running when it comes fail at their next step instead.
class PluginManager : public QObject, private PluginHostSeams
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
    // A worker of the host's own ends with it.
    void dispose();
    bool isDisposed() const { return lifetime->disposed(); }

    // From now on every script of this host runs in a worker process of its own with these
    // time-outs, not in the process-wide one: a script of it that never returns costs only its
    // own time-out and restart, and no other host's pending scripts. Call before the first
    // script runs.
    void useOwnScriptWorker(PluginWorkerTimeouts timeouts = {});
    // That worker, or null when the host uses the process-wide evaluator.
    PluginCommandWorker *ownScriptWorker() const;
    // How many plugin timers are running now.
    std::size_t runningPluginTimerCount() const;

    // The plugins in plugin order: enabled first, then priority ascending, then the lower-cased
    // name. The packages are shared, not copied.
    PluginList listPlugins() const { return pluginStore.listPlugins(); }

    // Reads the store into the plugin list; without a store nothing changes and nothing is
    // published. Fails when the store is not a JSON array of package maps.
    QCoro::Task<> loadPlugins() { return pluginInstaller.loadPlugins(); }
    // Writes the plugin list to the store and the preference. Saves run one after another in
    // call order; each writes the list as it is when its turn comes.
    QCoro::Task<> savePlugins() { return pluginStore.savePlugins(); }
    // Flips the plugin's flag; fails with "Plugin not found". A failed save restores the flag.
    QCoro::Task<> togglePlugin(std::string id);
    // Removes the plugin and its commands. An unknown id removes nothing and still rebuilds,
    // saves and emits.
    QCoro::Task<> uninstallPlugin(std::string id);
    // Replaces the plugin's source; its manifest id must stay the same.
    QCoro::Task<> updatePluginSource(std::string id, std::string source);

    // The full rebuild and publication of the app definition; nothing once disposed.
    QCoro::Task<> rebuildAppDefinition() { return appDefinitionPart.rebuildAppDefinition(); }

    // Asks for a full rebuild after `delay` (default: 80 ms, 32 ms while a robot run or a plugin
    // command is active) and returns at once; further requests before it fires re-arm it. When
    // it fires during a robot run, a plugin command or input less than 120 ms old, it checks
    // again 32 ms later. One scheduled rebuild runs at a time; requests made meanwhile give one
    // more pass.
    void scheduleRebuildAppDefinition(std::optional<std::chrono::milliseconds> delay = std::nullopt)
    {
        appDefinitionPart.scheduleRebuildAppDefinition(delay);
    }

    // The one entry through which every command runs: built-in ids are answered here, every
    // other id names a plugin command. The result is for the caller's action interpreter:
    // null, an action map, a list or another value. Failures are thrown to the caller.
    QCoro::Task<Json> runCommand(std::string id, Json extraContext = Json::object()) override;

    // --- Installation and critical plugins ----------------------------------------------------
    // Installs one JavaScript source whose module.exports carries the plugin (a missing manifest
    // is supplied). A plugin with the same id is replaced and the new one goes to the end of the
    // installation order, enabled. Without `persist` nothing is written.
    QCoro::Task<> installSingleFileJsPlugin(std::string source, bool persist = true);
    // Installs a main source (taken as it is) with its manifest JSON text.
    QCoro::Task<> installPluginFromJsonStrings(std::string mainJs, std::string manifestJson);
    // Lets the user pick one ".js" plugin file, or a manifest ".json" and a main ".js" file, and
    // installs them; a cancelled pick does nothing.
    QCoro::Task<> installPluginFromFilePicker();
    // Brings the installed plugins in line with the shipped critical plugins: installs new ones,
    // updates changed ones keeping their enable flags, removes withdrawn ids, and applies the
    // default enable choices once per installation.
    QCoro::Task<> installCriticalPlugins();

    // A plugin file is read only up to this size in bytes; a main source may have this many
    // UTF-16 code units. Both are shown as "512 KB".
    static constexpr std::int64_t pluginSourceLimit = PluginInstaller::pluginSourceLimit;
    // Install diagnostics kept in the plugin data list "aiPluginConsole", newest first.
    static constexpr std::size_t pluginInstallDiagnosticLimit =
        PluginInstaller::pluginInstallDiagnosticLimit;

    // --- App definition ---
    // One plugin's transformApp over `definition` in the worker, with the plugin data, the bus
    // snapshot and the workspace state set on it first. A transform that throws, times out or
    // gives something other than a map is logged ("transformApp failed for <name>: ...") and
    // the definition comes back as given (with those entries).
    QCoro::Task<Json> runTransformApp(PluginPackagePtr package, Json definition) override;
    // The transforms of a full rebuild chained in the worker (see PluginHostSeams).
    QCoro::Task<ChainedTransforms> runTransformChain(PluginList packages, Json definition) override;
    // Asks for an incremental refresh of the plugin's right-panel nodes after `delay` (default:
    // 32 ms, or 80 ms after recent input) and returns at once; requests before it fires are
    // collected and run in one pass.
    void schedulePluginAppDefinitionRefresh(
        PluginPackagePtr package, std::optional<std::chrono::milliseconds> delay = std::nullopt)
    {
        appDefinitionPart.schedulePluginAppDefinitionRefresh(std::move(package), delay);
    }

    // The published app definition and command table.
    const Json &appDefinition() const { return appDefinitionPart.appDefinition(); }
    // A context member of the published definition; see AppDefinitionBuilder.
    Json appDefinitionContextMember(const std::string &key) const
    {
        return appDefinitionPart.appDefinitionContextMember(key);
    }
    // Publishes `definition` as the app definition; the next full rebuild starts from the base
    // definition again. Nothing once disposed.
    void setAppDefinition(Json definition)
    {
        appDefinitionPart.publishAppDefinition(std::move(definition));
    }
    // The same for the published definition changed in place (a splitter's new panel widths),
    // published only when `edit` gives true.
    void editAppDefinition(const std::function<bool(Json &definition)> &edit)
    {
        appDefinitionPart.editPublishedAppDefinition(edit);
    }
    const PluginCommandTable &commands() const { return commandRegistry.commands(); }

    // --- Send pipeline -----------------------------------------------------------------------
    // The Send button: sends the active request 5 ms later and returns at once. A press while a
    // send is queued or running is dropped. Always cancels a pending workspace-tab restore.
    void startActiveRequestSend() { sendPipelinePart.startActiveRequestSend(); }
    // Sends the active request, or joins the send that is running; completes when that send has
    // ended. A failed HTTP exchange is no failure here: it ends as the error response. Fails
    // only when the host shuts down during the send.
    QCoro::Task<> sendActiveRequest() { return sendPipelinePart.sendActiveRequest(); }
    // Sends the stored request with this id (the last one in collection order when ids repeat)
    // through the before-request hooks, HTTP and the after-response hooks, and gives the
    // response as the hooks leave it; none when no request has the id. Leaves the workspace's
    // response, loading flag and save alone. Every failure is passed on.
    QCoro::Task<std::optional<ApiResponse>> sendRequestById(std::string id);

    // --- UI targets ---------------------------------------------------------------------------
    // The window's renderer presses the targets that a target trigger names by id, while `owner`
    // lives (see UiTargetTrigger::setRendererPress).
    void setUiTargetPress(QObject *owner, UiTargetTrigger::RendererPress press)
    {
        uiTargetTriggerPart.setRendererPress(owner, std::move(press));
    }

    // --- Plugin bus ---------------------------------------------------------------------------
    // Applies one bus action map and completes, with the state after the action, once the
    // workspace has been saved. `pluginId` is the writing plugin when the caller knows it.
    QCoro::Task<Json> handlePluginBusAction(Json action,
                                            std::optional<std::string> pluginId = std::nullopt);
    // What plugin code receives as the bus state: no private names, plus the plain values and
    // plugin variables of the plugin data.
    Json pluginBusSnapshot() const { return pluginBus.pluginBusSnapshot(); }

    // The longest JSON text of a value that the bus passes on whole.
    static constexpr std::int64_t pluginBusValueLimit = PluginBus::pluginBusValueLimit;
    // Trace entries kept, newest last.
    static constexpr std::size_t pluginBusTraceLimit = PluginBus::pluginBusTraceLimit;

    // --- Command dispatch ---------------------------------------------------------------------
    // The longest JSON text of a plugin data value that a command script receives whole.
    static constexpr std::int64_t pluginCommandDataValueLimit =
        CommandDispatcher::pluginCommandDataValueLimit;
    // The most runs that one command may start inside each other (nested commands, after-send
    // commands, file picks, target and command steps), itself included.
    static constexpr int commandNestingLimit = CommandDispatcher::commandNestingLimit;

Q_SIGNALS:
    // The plugins stream: the plugin list after each load, toggle, uninstall, source update and
    // installation. Nothing is replayed to a late listener.
    void pluginsStream(const ostrevan::PluginList &plugins);
    void appDefinitionChanged(const ostrevan::Json &definition);
    void commandsChanged(const ostrevan::PluginCommandTable &commands);

protected:
    // Seams for the parts of the host that run plugin code in the worker (see PluginHostSeams);
    // each hands the step to the part that implements it.
    QCoro::Task<PluginPackagePtr> pluginPackageFromJs(std::string source) override;
    QCoro::Task<> registerDeclaredCommands(PluginPackagePtr package) override;
    QCoro::Task<> rebuildTimers() override;
    QCoro::Task<> setupPluginTimers() override;
    QCoro::Task<Json> readTimerDeclarations(PluginPackagePtr package) override;
    std::unique_ptr<QTimer> startPeriodicTimer(std::int64_t intervalSeconds,
                                                std::function<void(QTimer *)> tick) override;
    // The request hooks of the enabled plugins.
    QCoro::Task<ApiRequest> runBeforeRequest(ApiRequest request) override;
    QCoro::Task<ApiResponse> runAfterResponse(ApiRequest request, ApiResponse response) override;
    // Reinstalls the critical plugins in the background after start-up.
    virtual QCoro::Task<> refreshCriticalPluginsAfterStartup();

    // The parts, for tests that exercise one of them through a host.
    PluginStore &store() { return pluginStore; }
    PluginCommandRegistry &commandRegistryPart() { return commandRegistry; }
    PluginActivity &activity() { return pluginActivity; }
    PluginBus &bus() { return pluginBus; }
    AppDefinitionBuilder &appDefinitionBuilder() { return appDefinitionPart; }
    const AppDefinitionBuilder &appDefinitionBuilder() const { return appDefinitionPart; }
    PluginTimers &timers() { return pluginTimers; }
    const PluginTimers &timers() const { return pluginTimers; }
    UiTargetTrigger &uiTargetTrigger() { return uiTargetTriggerPart; }
    SendPipeline &sendPipeline() { return sendPipelinePart; }
    BeforeRequestHooks &beforeRequestHooks() { return beforeRequestHooksPart; }
    AfterResponseHooks &afterResponseHooks() { return afterResponseHooksPart; }
    CommandDispatcher &commandDispatcher() { return commandDispatcherPart; }
    PluginInstaller &installer() { return pluginInstaller; }

private:
    // Declared in construction order: each part takes the parts above it.
    std::shared_ptr<PluginHostLifetime> lifetime;
    PluginStore pluginStore;
    PluginCommandRegistry commandRegistry;
    PluginActivity pluginActivity;
    PluginBus pluginBus;
    AppDefinitionBuilder appDefinitionPart;
    PluginTimers pluginTimers;
    UiTargetTrigger uiTargetTriggerPart;
    SendPipeline sendPipelinePart;
    BeforeRequestHooks beforeRequestHooksPart;
    AfterResponseHooks afterResponseHooksPart;
    PluginInstaller pluginInstaller;
    CommandDispatcher commandDispatcherPart;
};

} // namespace ostrevan
