#pragma once

#include "common/Json.h"
#include "plugins/PluginCommand.h"
#include "plugins/PluginPackage.h"
#include "plugins/PluginTimerDefinition.h"
#include "workspace/ApiRequest.h"
#include "workspace/ApiResponse.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

QT_FORWARD_DECLARE_CLASS(QRegularExpression)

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
    // command is active) and returns at once; further requests before it fires re-arm it. When
    // it fires during a robot run, a plugin command or input less than 120 ms old, it checks
    // again 32 ms later. One scheduled rebuild runs at a time; requests made meanwhile give one
    // more pass.
    void scheduleRebuildAppDefinition(
        std::optional<std::chrono::milliseconds> delay = std::nullopt);

    // The one entry through which every command runs: built-in ids are answered here, every
    // other id names a plugin command. The result is for the caller's action interpreter:
    // null, an action map, a list or another value. Failures are thrown to the caller.
    virtual QCoro::Task<Json> runCommand(std::string id, Json extraContext = Json::object());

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
    static constexpr std::int64_t pluginSourceLimit = 524288;
    // Install diagnostics kept in the plugin data list "aiPluginConsole", newest first.
    static constexpr std::size_t pluginInstallDiagnosticLimit = 30;

    // --- App definition ---
    // One plugin's transformApp over `definition` in the worker, with the plugin data, the bus
    // snapshot and the workspace state set on it first. A transform that throws, times out or
    // gives something other than a map is logged ("transformApp failed for <name>: ...") and
    // the definition comes back as given (with those entries).
    virtual QCoro::Task<Json> runTransformApp(PluginPackagePtr package, Json definition);
    // Asks for an incremental refresh of the plugin's right-panel nodes after `delay` (default:
    // 32 ms, or 80 ms after recent input) and returns at once; requests before it fires are
    // collected and run in one pass.
    void schedulePluginAppDefinitionRefresh(
        PluginPackagePtr package, std::optional<std::chrono::milliseconds> delay = std::nullopt);

    // The published app definition and command table.
    const Json &appDefinition() const { return publishedAppDefinition; }
    const PluginCommandTable &commands() const { return publishedCommands; }

    // --- Send pipeline -----------------------------------------------------------------------
    // The Send button: sends the active request 5 ms later and returns at once. A press while a
    // send is queued or running is dropped. Always cancels a pending workspace-tab restore.
    void startActiveRequestSend();
    // Sends the active request, or joins the send that is running; completes when that send has
    // ended. A failed HTTP exchange is no failure here: it ends as the error response. Fails
    // only when the host shuts down during the send.
    QCoro::Task<> sendActiveRequest();
    // Sends the stored request with this id (the last one in collection order when ids repeat)
    // through the before-request hooks, HTTP and the after-response hooks, and gives the
    // response as the hooks leave it; none when no request has the id. Leaves the workspace's
    // response, loading flag and save alone. Every failure is passed on.
    QCoro::Task<std::optional<ApiResponse>> sendRequestById(std::string id);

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
    // The definition pass over the enabled plugins' timer declarations (see the plugin timers
    // block below).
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
    // Publishes `definition` as the app definition (not once disposed).
    void _publishAppDefinition(Json definition);

    // --- Declared commands and UI target trigger ----------------------------------------------
    // Command ids that registration and dispatch accept: 1 to 120 letters, digits, ".", "_",
    // ":" or "-".
    static const QRegularExpression &_safeCommandIdPattern();
    // Presses the control of the published app definition that best matches `query` (the text
    // after a "ui.triggerTarget:" prefix): runs its command or action through runCommand and
    // gives that result, or a "Plugin UI Target" showMessage action when nothing matches or the
    // match has nothing to run. Failures of the command run reach the caller unchanged.
    QCoro::Task<Json> _triggerUiTarget(std::string query);
    // Appends the candidates of `node` and everything under its `layout` and `children`, in
    // document order: {id, type, text, value, label, title, description, action, command,
    // searchText}.
    static void _collectUiTargets(const Json &node, std::vector<Json> &targets);
    // How well a candidate matches the query; 0 for a blank query.
    static int _scoreUiTarget(const Json &candidate, std::string_view query);

    // --- Send pipeline -----------------------------------------------------------------------
    // The follow-up command that a send command names in `afterSendCommand`, `postSendCommand`
    // or `responseCommand` of its context (else of its payload), trimmed; none when there is none.
    static std::optional<std::string> _afterSendCommandFromContext(const Json &context);
    // `context` for the follow-up command: its payload with `response`, `statusCode` and
    // `headers` of the last response, plus `response` (the response map) and `responseBody`.
    Json _responseCommandContext(const Json &context) const;
    // Tells the listeners of the workspace now; or, deferred, after 220 ms (700 ms, and again,
    // while a UI robot run goes on). An immediate notification cancels a deferred one.
    void _notifyAppState(bool deferDuringUiRobot = false);
    // The request hooks of the enabled plugins. Until they run plugin code they pass the
    // request and the response through unchanged.
    virtual QCoro::Task<ApiRequest> runBeforeRequest(ApiRequest request);
    virtual QCoro::Task<ApiResponse> runAfterResponse(ApiRequest request, ApiResponse response);

    // --- Installation and critical plugins ----------------------------------------------------
    // One critical plugin source: a file path as the folder listing gave it, or an asset key.
    struct BundledPluginSource
    {
        std::string path;
        std::string source;
    };

    // The single-file source as it is stored: trimmed, unfenced, assigned to module.exports and,
    // when its exported object literal has no manifest, given the default one.
    static std::string _normalizeSingleFilePluginSource(std::string source);
    // Fails unless the trimmed id is 1-80 letters, digits, ".", "_" or "-" and the main source is
    // within pluginSourceLimit.
    static void _validatePluginPackage(const PluginPackage &package);
    static const QRegularExpression &_safePluginIdPattern();
    // The file's UTF-8 text; fails when it is larger than pluginSourceLimit bytes.
    static std::string _readPluginSourceFile(const QString &path);
    // Whether the file is the last scanned plugin folder or the generated plugins folder, or lies
    // inside one of them, judged on resolved paths.
    bool _isAllowedPluginInstallPath(const std::string &path) const;
    // The resolved path of an allowed file; none when it is not allowed.
    std::optional<QString> _resolvedAllowedPluginInstallPath(const std::string &path) const;
    // The install from the plugin library's list: a "showMessage" action map whatever happens,
    // each step recorded in "aiPluginConsole".
    QCoro::Task<Json> _installPluginFromPathAction(std::optional<std::string> inlineMainJs,
                                                   std::optional<std::string> path);
    // Lists the plugin files of the first existing candidate folder: a "setPluginData" action map
    // for "pluginDirectoryScan", or a "showMessage" one when no folder exists.
    QCoro::Task<Json> _scanPluginDirectoryAction(std::optional<std::string> folder);
    // Puts an entry at the front of "aiPluginConsole" and saves the workspace.
    QCoro::Task<> _appendPluginInstallDiagnostic(std::string level, std::string message,
                                                 std::optional<Json> details = std::nullopt);

    // The ".js" files of the first "critical plugins" folder that has any, found from the working
    // directory or the program's folder, sorted by path.
    static QStringList _criticalPluginFiles();
    // The files' sources, then the packaged assets under "critical plugins/", sorted by path.
    static std::vector<BundledPluginSource> _criticalPluginSources();

    // --- App definition ---
    // The reconciliation pass that follows each build (see the plugin timers block below).
    virtual QCoro::Task<> _setupPluginTimers();
    // The single-flight loop behind the debounced rebuild: a request made while it runs gives
    // exactly one more pass.
    QCoro::Task<> _runScheduledAppDefinitionRebuild();
    // The single-flight loop behind the incremental refresh, pass by pass over the collected ids.
    QCoro::Task<> _runScheduledPluginAppDefinitionRefresh();
    // `definition` with the right-panel nodes that the plugin's transform of a fresh base
    // definition gives merged in place of their earlier versions.
    QCoro::Task<Json> _refreshSinglePluginInAppDefinition(PluginPackagePtr package,
                                                          Json definition);
    // The delay the armed timer was given, or nullopt when it is not armed.
    std::optional<std::chrono::milliseconds> _pendingRebuildDelay() const;
    std::optional<std::chrono::milliseconds> _pendingPluginRefreshDelay() const;

    // --- Plugin timers -----------------------------------------------------------------------
    // Plugins declare timers in module.exports.timers: {id, name, command, intervalSeconds,
    // enabled}. Two passes read them. The reconciliation pass (_setupPluginTimers, after every
    // build) keeps pluginTimers, "<plugin id>:<timer id>" -> timer, in line with the enabled
    // plugins; each tick runs the command and rebuilds the app definition. The definition pass
    // (rebuildTimers, at start-up and after the critical plugins' refresh) keeps
    // timerDefinitions by timer id, with the defaults the other pass lacks (60 seconds, a
    // generated id). A declaration that both passes accept runs from pluginTimers alone, so its
    // definition holds no timer; the definition pass runs the rest, skips their ticks while the
    // plugin is disabled and stops a timer whose command is no longer registered.
    // Declarations of the wrong type and periods below one second are logged and skipped.

    // The JSON value of the package's module.exports.timers, an empty list when that is falsy;
    // fails when the source cannot be evaluated.
    virtual QCoro::Task<Json> _readTimerDeclarations(PluginPackagePtr package);
    // Starts a periodic timer that calls `tick` with itself every `intervalSeconds` seconds, the
    // first time one period from now.
    virtual std::unique_ptr<QTimer> _startPeriodicTimer(std::int64_t intervalSeconds,
                                                        std::function<void(QTimer *)> tick);
    // Whole seconds as a timer interval, clamped to the longest interval a timer can hold.
    static std::chrono::milliseconds _pluginTimerInterval(std::int64_t intervalSeconds);
    const std::map<std::string, PluginTimerDefinition> &_timerDefinitions() const
    {
        return timerDefinitions;
    }
    const std::map<std::string, std::unique_ptr<QTimer>> &_pluginTimers() const
    {
        return pluginTimers;
    }

    // --- Command dispatch ---------------------------------------------------------------------
    // Applies what a plugin command's script returned (an envelope or a bare result) for the
    // command's `plugin`, and returns what is left for the caller's action interpreter. `depth`
    // is the nesting depth of the run that produced it.
    QCoro::Task<Json> _applyPluginCommandResult(Json value, PluginPackagePtr plugin, int depth);

private:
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

    // App definition helpers.
    // The first map node with that id (as text), depth first, a node's `layout` before its
    // `children`; nullptr when there is none.
    static Json *_findNodeById(Json &node, const std::string &id);
    // The found node's `children` when that is a list, else nullptr.
    static Json *_childrenForNodeId(Json &node, const std::string &id);
    // Wraps each right-panel child that is not an accordion in one; running it twice changes
    // nothing the second time.
    static void _normalizeRightPanelPluginAccordions(Json &definition);
    // Adds the panels, cards, modals and dialogs kept in the plugin data to the right panel.
    void _addPluginDataPanels(Json &definition) const;
    void _onRebuildTimerFired();
    void _onPluginRefreshTimerFired();
    void _armPluginRefreshTimer(std::chrono::milliseconds delay);
    QCoro::Task<> _pluginRefreshPasses(QPointer<PluginManager> guard);

    // Bus helpers.
    Json _pluginBusState() const;
    QCoro::Task<> _savePluginBusState(Json state);
    static void _appendPluginBusTrace(Json &state, Json fields);
    static Json _boundedPluginBusValue(const Json &value);
    static Json _publicPluginBusValue(const Json &value);
    static bool _isPrivatePluginBusName(const std::string &name);
    static bool _shouldExposePluginDataOnBus(const std::string &key, const Json &value);

    // --- Installation and critical plugins ----------------------------------------------------
    // Removes every installed package with the package's id and appends the package.
    void _replaceInstalledPackage(PluginPackagePtr package);
    // Empties the command table and registers the commands of every installed package, in
    // installation order.
    QCoro::Task<> _registerAllDeclaredCommands();

    // --- Declared commands and UI target trigger ----------------------------------------------
    QCoro::Task<Json> _triggerUiTargetStep(std::string query, std::set<std::string> &visited,
                                           int depth);

    // --- Plugin timers -----------------------------------------------------------------------
    QCoro::Task<> _runDefinitionTimerTick(std::string id, std::string pluginId, std::string name,
                                          std::string command, QPointer<QTimer> timer);
    QCoro::Task<> _runPluginTimerTick(std::string key, std::string command);
    // Stops the definition timer for good and drops its definition.
    void _stopDefinitionTimer(const std::string &id, QTimer *timer);
    // Cancels every timer of both tables and empties them.
    void _cancelAllPluginTimers();

    // --- Send pipeline -----------------------------------------------------------------------
    // The send itself; only sendActiveRequest starts it.
    QCoro::Task<> _sendActiveRequestInternal();
    // The 5 ms start timer's send, which nobody awaits: its failure goes to the log.
    QCoro::Task<> _sendFromStartTimer();
    // The response merge: every plugin data map entry with a `response` member takes the body.
    QCoro::Task<> _mergeResponseIntoPluginData(std::string body, QPointer<PluginManager> guard);
    // The send's pause that lets the window draw; throws once the host has shut down.
    static QCoro::Task<> _pauseForWindow(QPointer<PluginManager> guard);
    // The end of a send's state changes: save started, listeners told, a rebuild asked for.
    void _finishSendStateChange();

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

    // --- Send pipeline -----------------------------------------------------------------------
    // The running send of the active request; joiners wait for `finished`.
    struct ActiveSend
    {
        QFuture<void> finished;
        std::exception_ptr failure;
    };
    std::shared_ptr<ActiveSend> activeSend;
    bool sendStartQueued = false;
    QTimer sendStartTimer;

    // --- App definition ---
    bool rebuildRequested = false;
    // The rebuild run of the scheduled loop, and the whole refresh loop, while they run;
    // further starts join them.
    std::shared_ptr<QPromise<void>> activeRebuild;
    std::shared_ptr<QPromise<void>> activePluginRefresh;

    // --- Plugin timers -----------------------------------------------------------------------
    // Definitions whose id a later declaration took; their timers go on until the next
    // definition pass or dispose.
    std::vector<PluginTimerDefinition> displacedTimerDefinitions;
    // Generations of the passes: a pass that a newer one has overtaken leaves the stopping to
    // it, and one that a newer finished pass has overtaken starts nothing either.
    std::uint64_t timerDefinitionPass = 0;
    std::uint64_t timerReconciliationPass = 0;
    std::uint64_t finishedTimerReconciliationPass = 0;

    // --- Command dispatch ---------------------------------------------------------------------
    // Plugin commands whose script is in the worker now.
    int pluginCommandsRunning = 0;
    // When a plugin command's script last went to the worker or came back (epoch micros).
    std::optional<std::int64_t> lastPluginCommandAt;
    // The depth that the next runCommand call continues: set only while a target trigger that a
    // nested run started is being entered.
    int ambientCommandDepth = 0;
};

} // namespace ostrevan
