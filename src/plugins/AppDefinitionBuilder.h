#pragma once

#include "common/Json.h"
#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginHostSeams.h"
#include "plugins/PluginPackage.h"
#include "plugins/PluginScriptInputs.h"
#include "plugins/TransformContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

class AppState;
class PluginActivity;
class PluginBus;
class PluginStore;

// The published app definition: the full rebuild through every enabled plugin's transformApp,
// the right-panel post-processing, and the debounced rebuild and incremental refresh around it.
class AppDefinitionBuilder : public QObject
{
    Q_OBJECT

public:
    AppDefinitionBuilder(PluginHostLife lifetime, PluginHostSeams &seams, AppState &appState,
                         const PluginStore &store, const PluginBus &bus,
                         const PluginActivity &activity);

    const Json &appDefinition() const { return publishedAppDefinition; }
    // The context member `key` ("pluginData", "appData", "appdata", "pluginBus", "state") that
    // the published definition carries: its own where the last transform gave one, else a copy
    // of the transform context as the latest transform saw it (which a refresh pass or the
    // next rebuild's transforms move on before they publish); null when it carries none.
    Json appDefinitionContextMember(const std::string &key) const;
    // Publishes `definition` as the app definition (not once disposed).
    void publishAppDefinition(Json definition);
    // Changes the published definition where it is and publishes it when `edit` gives true (it
    // then changed).
    void editPublishedAppDefinition(const std::function<bool(Json &definition)> &edit);

    // The full rebuild and publication of the app definition; nothing once disposed.
    QCoro::Task<> rebuildAppDefinition();
    // One plugin's transformApp over `definition` in the worker, with the plugin data, the bus
    // snapshot and the workspace state set on it first. A transform that throws, times out or
    // gives something other than a map is logged ("transformApp failed for <name>: ...") and
    // the definition comes back as given (with those entries). The saved requests reach the
    // script as text: when the definition that comes back holds null in their place because the
    // script never read them (or failed), `collectionsLeftOut()` is true and the full rebuild
    // fills them in once before it publishes. Inside a full rebuild, the context members the
    // script handed back as it got them stay null in the definition that comes back, and the
    // rebuild leaves them out of the definition it publishes (see appDefinitionContextMember).
    QCoro::Task<Json> runTransformApp(PluginPackagePtr package, Json definition);
    // The transforms of `packages` inside a full rebuild, chained in the worker: the
    // definition crosses to the worker once and back once, and each transform's result is the
    // next one's definition there. Each plugin's failure, timer declarations and context are
    // read as runTransformApp reads them. Without the worker, or outside a rebuild, nothing
    // runs. A chain that breaks (a step runs past its time or ends the worker, or the last
    // result cannot be read) gives no definition and lists the plugins whose transform is not
    // to run again.
    QCoro::Task<ChainedTransforms> runTransformChain(PluginList packages, Json definition);
    bool collectionsLeftOut() const { return collectionsLeftOut_; }
    // The timer declarations (`module.exports.timers`, as a list) that the latest transform of
    // `package` read from its module, while the package's source is the one they were read from;
    // nullopt when that transform failed or could not read them, or none ran.
    std::optional<Json> declaredTimersOf(const PluginPackage &package) const;

    // Asks for a full rebuild after `delay` (default: 80 ms, 32 ms while a robot run or a plugin
    // command is active) and returns at once; see PluginManager.
    void
    scheduleRebuildAppDefinition(std::optional<std::chrono::milliseconds> delay = std::nullopt);
    // Asks for an incremental refresh of the plugin's right-panel nodes after `delay`; see
    // PluginManager.
    void schedulePluginAppDefinitionRefresh(
        PluginPackagePtr package, std::optional<std::chrono::milliseconds> delay = std::nullopt);

    // The delay the armed timer was given, or nullopt when it is not armed.
    std::optional<std::chrono::milliseconds> pendingRebuildDelay() const;
    std::optional<std::chrono::milliseconds> pendingPluginRefreshDelay() const;

    // Stops both timers and forgets the collected refresh ids.
    void dispose();

private:
    // The single-flight loop behind the debounced rebuild: a request made while it runs gives
    // exactly one more pass.
    QCoro::Task<> runScheduledAppDefinitionRebuild();
    // The single-flight loop behind the incremental refresh, pass by pass over the collected ids.
    QCoro::Task<> runScheduledPluginAppDefinitionRefresh();
    QCoro::Task<> pluginRefreshPasses(PluginHostLife life);
    // Collects again the ids of a pass that a publication overtook, when the published
    // definition may lack their changes.
    void requeueRefreshIdsMissingFromPublished(const std::map<std::string, std::uint64_t> &ids);
    // `definition` with the right-panel nodes that the plugin's transform of a fresh base
    // definition gives merged in place of their earlier versions.
    QCoro::Task<Json> refreshSinglePluginInAppDefinition(PluginPackagePtr package,
                                                          Json definition);
    void onRebuildTimerFired();
    void onPluginRefreshTimerFired();
    void armPluginRefreshTimer(std::chrono::milliseconds delay);
    // Publishes a definition that holds the plugins' output of the full rebuild started at the
    // mark `rebuildStart` (0: not known to hold any).
    void publishBuiltAppDefinition(Json definition, std::uint64_t rebuildStart);

    // The first map node with that id (as text), depth first, a node's `layout` before its
    // `children`; nullptr when there is none.
    static Json *findNodeById(Json &node, const std::string &id);
    // The found node's `children` when that is a list, else nullptr.
    static Json *childrenForNodeId(Json &node, const std::string &id);
    // Wraps each right-panel child that is not an accordion in one; running it twice changes
    // nothing the second time.
    static void normalizeRightPanelPluginAccordions(Json &definition);
    // Adds the panels, cards, modals and dialogs kept in the plugin data to the right panel.
    void addPluginDataPanels(Json &definition) const;
    void keepDeclaredTimers(const PluginPackage &package, std::optional<Json> timers);
    // Gives the script the context of the transforms (the plugin data, the bus, the state and
    // the saved requests) from the shared context.
    void useTransformInputs(PluginScriptInputs &inputs);
    // The next definition from a transform's text after its timers line, with the context
    // read as runTransformApp describes; nullopt (logged) when it is no map.
    std::optional<Json> readTransformOutcome(const std::string &name, std::string_view text,
                                             PluginScriptInputs::Form usedForm);
    // The definition a failed transform gives back: as it was given to the script, with the
    // context members it got (owed until the rebuild is over, inside one).
    Json givenBack(Json definition);
    // Settles, once at the end of a rebuild, the context members that its transforms handed
    // back as they got them: the definition leaves them out (the transform context holds them;
    // see appDefinitionContextMember), and a state of the transform's own gets the members it
    // never read. Gives the members left out.
    std::vector<std::string> settleOwedContext(Json &definition);

    // The context members a transform's result holds as null because they stand for the
    // context, settled when the rebuild is over: the result is known by the address of its map.
    struct OwedContext
    {
        const void *definition = nullptr;
        std::vector<std::string> keys;
        std::vector<std::string> stateKeys;
    };
    // Lists the start mark of a rebuild that runs its transforms, for as long as the guard
    // lives. A rebuild that unwinds after the builder was destroyed leaves the list alone: it
    // went with the builder.
    struct RunningRebuild
    {
        RunningRebuild(PluginHostLife life, std::vector<std::uint64_t> &starts,
                       std::uint64_t start)
            : life(std::move(life)), starts(starts), start(start)
        {
            starts.push_back(start);
        }
        ~RunningRebuild()
        {
            if (life->destroyed())
                return;
            if (const auto found = std::find(starts.begin(), starts.end(), start);
                found != starts.end())
                starts.erase(found);
        }
        RunningRebuild(const RunningRebuild &) = delete;
        RunningRebuild &operator=(const RunningRebuild &) = delete;
        PluginHostLife life;
        std::vector<std::uint64_t> &starts;
        std::uint64_t start;
    };

Q_SIGNALS:
    void appDefinitionChanged(const ostrevan::Json &definition);

private:
    PluginHostLife lifetime;
    PluginHostSeams &seams;
    AppState &appState;
    const PluginStore &store;
    const PluginBus &bus;
    const PluginActivity &activity;
    // What the transforms read besides the definition, shared by them while it stays the same.
    TransformContext transformContext;
    // The start marks of the rebuilds that run their transforms or settle their context.
    std::vector<std::uint64_t> runningRebuildStarts;
    // What the last transform inside a rebuild left to be settled.
    std::optional<OwedContext> owed;
    // The context members that the published definition carries as the transform context.
    std::vector<std::string> contextHeldApart;

    Json publishedAppDefinition;
    // Counts publications, so that a refresh pass can tell whether the definition it started
    // from is still the published one.
    std::uint64_t publications = 0;
    // Refresh requests and full rebuild starts are marked in one order (`lastMark` is the
    // latest mark given); this is the start mark of the rebuild whose plugin output the
    // published definition holds, 0 when that is not known.
    std::uint64_t lastMark = 0;
    std::uint64_t publishedRebuildStart = 0;
    // What the latest transform of each plugin (by id) read of its timer declarations, and from
    // which source (its realm version).
    struct DeclaredTimers
    {
        std::string sourceVersion;
        Json timers;
    };
    std::map<std::string, DeclaredTimers> declaredTimers;
    // Whether the definition the last transform gave holds null in place of the saved requests.
    bool collectionsLeftOut_ = false;
    // Counts chains, so each holds its definition in the worker under a name of its own.
    std::uint64_t chains = 0;
    // The saved requests as JSON text while a full rebuild runs.
    std::shared_ptr<const std::string> rebuildCollectionsText;
    QTimer rebuildTimer;
    QTimer pluginRefreshTimer;
    bool rebuildRequested = false;
    // The collected refresh ids, each with the mark of its latest request.
    std::map<std::string, std::uint64_t> pendingRefreshPluginIds;
    // The rebuild run of the scheduled loop, and the whole refresh loop, while they run;
    // further starts join them.
    std::shared_ptr<QPromise<void>> activeRebuild;
    std::shared_ptr<QPromise<void>> activePluginRefresh;
};

} // namespace ostrevan
