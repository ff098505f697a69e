/*
 * Builds the app definition by passing a copy of the base definition through the enabled plugins'
 * transformApp one after another, then adding panels from plugin data, wrapping right-panel
 * children in accordions and publishing the result. A second, cheaper path runs just the requested
 * plugins on a fresh base and merges their right-panel children by id into a copy of the published
 * definition. Both paths start from a timer that each request restarts, hold off while a robot
 * run, a plugin command or recent input is active, and let a caller that arrives during a run wait
 * on that run's promise. The coroutines can outlive the manager while suspended, so they keep a
 * QPointer to it and test that after waiting.
 */
#include "plugins/PluginManager.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/UnwaitedTask.h"
#include "plugins/BaseAppDefinition.h"
#include "plugins/PluginScriptEvaluation.h"
#include "plugins/TransformAppScript.h"
#include "workspace/AppState.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <array>

// The app definition: the full rebuild through every enabled plugin's transformApp, the
// right-panel post-processing, and the debounced rebuild and incremental refresh around it.

namespace ostrevan {
namespace {

using namespace std::chrono_literals;

constexpr const char *rightPanelId = "rightPanel";
constexpr std::string_view accordionSuffix = "Accordion";

// A member as the text the node tree compares: texts as they are, other values as their JSON
// text; nullopt when the member is missing or null.
std::optional<std::string> memberText(const Json &node, std::string_view key)
{
    const Json *member = findMember(node, key);
    // A JSON null counts as missing, so callers can fall back with value_or; a number 7 becomes
    // the text "7" and then matches an id written as "7".
    if (!member || member->is_null())
        return std::nullopt;
    return member->is_string() ? member->get<std::string>() : dumpJson(*member);
}

// The id that the accordion around a right-panel child with this id gets.
std::string accordionIdFor(const std::string &id)
{
    // "notes" gives "notesAccordion", and "notesAccordion" stays as it is, so applying this twice
    // never stacks the suffix.
    return id.ends_with(accordionSuffix) ? id : id + std::string(accordionSuffix);
}

bool isPluginDataPanelType(const std::optional<std::string> &type)
{
    static constexpr std::array<std::string_view, 4> types = {"panel", "card", "modal", "dialog"};
    // The match is exact and case-sensitive; a missing type is no panel.
    return type && std::find(types.begin(), types.end(), *type) != types.end();
}

std::string joinedIds(const std::set<std::string> &ids)
{
    std::string joined;
    // The set is ordered, so the same ids give the same text whatever order they were requested
    // in, for example "a,b".
    for (const std::string &id : ids)
        joined += (joined.empty() ? "" : ",") + id;
    return joined;
}

// Lets other pending continuations on the UI thread run between two plugins.
QCoro::Task<> yieldToOtherWork()
{
    // Even a wait of zero goes through the event loop, so the manager may be disposed or destroyed
    // before this resumes; callers must test their guard afterwards.
    co_await QCoro::sleepFor(0ms);
}

} // namespace

// --- Full rebuild ---------------------------------------------------------------------------

QCoro::Task<> PluginManager::rebuildAppDefinition()
{
    if (disposed)
        co_return;
    QPointer<PluginManager> guard(this);
    // The transforms work on a copy, so the next rebuild starts again from an unchanged base.
    Json definition = deepClone(baseAppDefinition());
    // The enabled packages are collected before the first suspension; toggling or installing a
    // plugin during the rebuild does not disturb this loop, and the shared pointers keep the
    // packages alive.
    PluginList enabled;
    for (const PluginPackagePtr &package : listPlugins()) {
        if (package->enabled())
            enabled.push_back(package);
    }
    for (const PluginPackagePtr &package : enabled) {
        // Each plugin receives what the one before it returned, so plugin order decides who sees
        // and can override whose changes.
        definition = co_await runTransformApp(package, std::move(definition));
        // The guard is tested before disposed is read, because after the wait the manager itself
        // may be gone. An abandoned rebuild publishes nothing.
        if (!guard || guard->disposed)
            co_return;
        co_await yieldToOtherWork();
        if (!guard || guard->disposed)
            co_return;
    }
    // Panels are added before the wrapping step, so they get accordions too. The order also
    // matters for the duplicate check, which compares plain ids: after wrapping, "notes" would sit
    // inside "notesAccordion" and be missed.
    _addPluginDataPanels(definition);
    _normalizeRightPanelPluginAccordions(definition);
    _publishAppDefinition(std::move(definition));
    // The timer setup is started but not awaited, so a completed rebuild does not mean that the
    // timers are running yet.
    logUnwaited(_setupPluginTimers(), "Setting up the plugin timers");
}

QCoro::Task<Json> PluginManager::runTransformApp(PluginPackagePtr package, Json definition)
{
    // Two separate copies once encoded: a plugin that changes one does not change the other.
    Json runtimeData = appState.pluginDataForRuntime();
    definition["pluginData"] = runtimeData;
    definition["appData"] = std::move(runtimeData);
    definition["pluginBus"] = pluginBusSnapshot();
    definition["state"] = appState.toRuntimeJson();
    const std::string name = package->manifest().name;

    std::string resultText;
    try {
        // The synchronous evaluator of test runs keeps no modules: its scripts carry the prelude.
        const PluginContextHelpers helpers = co_await _loadPluginContextHelpers();
        // The definition is passed without being moved, because both failure paths below still
        // return it.
        resultText = co_await _evaluatePluginCommandCodeOffUi(
            transformAppScript(package->mainJs(), definition, helpers));
    } catch (const std::exception &error) {
        debugPrint("transformApp failed for " + name + ": " + failureText(error));
        co_return definition;
    }
    // A result that is no map is that plugin's fault alone: the build goes on without it, so
    // one broken plugin can never keep the window from coming up.
    std::optional<Json> next = tryParseJson(resultText);
    // Text that does not parse and valid JSON of another type, such as an array, both end here;
    // only the logged wording differs.
    if (!next || !next->is_object()) {
        const std::string what = next ? "a " + jsonTypeName(*next) : std::string("no JSON");
        debugPrint("transformApp failed for " + name + ": " +
                   failureText(Failure("transformApp gave " + what + " instead of a map")));
        co_return definition;
    }
    co_return std::move(*next);
}

void PluginManager::_addPluginDataPanels(Json &definition) const
{
    Json *children = _childrenForNodeId(definition, rightPanelId);
    if (!children || !appState.pluginData.is_object())
        return;
    for (const auto &[key, value] : appState.pluginData.items()) {
        if (!value.is_object() || !isPluginDataPanelType(memberText(value, "type")))
            continue;
        // An entry stored under the key "notes" without an id of its own gets the id "notes".
        const std::string id = memberText(value, "id").value_or(key);
        // The search covers the growing list, so a child placed by a plugin wins over a data entry
        // with the same id, and of two data entries sharing an id only the first is added.
        const bool shown = std::any_of(children->begin(), children->end(), [&](const Json &child) {
            return child.is_object() && memberText(child, "id") == id;
        });
        if (shown)
            continue;
        // The panel is a copy, so setting its id as text leaves the stored plugin data unchanged.
        Json panel = value;
        panel["id"] = id;
        children->push_back(std::move(panel));
    }
}

// Searches depth first: the node itself, then its layout, then its children in order. With
// repeated ids the first match wins. The pointer leads into the given tree and holds only until
// that part of the tree is changed.
Json *PluginManager::_findNodeById(Json &node, const std::string &id)
{
    if (!node.is_object())
        return nullptr;
    if (memberText(node, "id") == id)
        return &node;
    if (const auto layout = node.find("layout"); layout != node.end()) {
        if (Json *found = _findNodeById(*layout, id))
            return found;
    }
    if (const auto children = node.find("children");
        children != node.end() && children->is_array()) {
        for (Json &child : *children) {
            if (Json *found = _findNodeById(child, id))
                return found;
        }
    }
    return nullptr;
}

// Gives null when the node is missing, has no children member or has one that is not an array, so
// callers need a single test. The pointer is writable and edits the given tree directly.
Json *PluginManager::_childrenForNodeId(Json &node, const std::string &id)
{
    Json *found = _findNodeById(node, id);
    if (!found)
        return nullptr;
    const auto children = found->find("children");
    return children != found->end() && children->is_array() ? &*children : nullptr;
}

// Existing accordions are skipped, so running this again on a normalized definition changes
// nothing. The incremental refresh relies on that, since it mixes wrapped old children with
// unwrapped new ones.
void PluginManager::_normalizeRightPanelPluginAccordions(Json &definition)
{
    Json *children = _childrenForNodeId(definition, rightPanelId);
    if (!children)
        return;
    // Children are replaced in place, so their order and number stay the same.
    for (std::size_t position = 0; position < children->size(); ++position) {
        Json &child = (*children)[position];
        if (!child.is_object() || memberText(child, "type") == "accordion")
            continue;
        std::optional<std::string> ownId = memberText(child, "id");
        if (!ownId)
            ownId = memberText(child, "targetId");
        // A child with neither id nor targetId is named by its position: the third one becomes
        // "rightPanelPlugin2", wrapped as "rightPanelPlugin2Accordion". Such an id changes when
        // the child moves.
        const std::string foundId = ownId.value_or("rightPanelPlugin" + std::to_string(position));
        const std::string wrapperId = accordionIdFor(foundId);
        std::optional<std::string> title;
        for (std::string_view key : {"pluginName", "title", "label", "text", "name"}) {
            // The assignment is intended: the first key with a non-null value supplies the title,
            // even if its text is empty. With none, the id serves as the title.
            if ((title = memberText(child, key)))
                break;
        }
        Json wrapper{{"type", "accordion"},
                     {"id", wrapperId},
                     {"targetId", wrapperId},
                     {"title", title.value_or(foundId)}};
        for (const char *key : {"pluginId", "pluginName"}) {
            if (const Json *member = findMember(child, key); member && !member->is_null())
                wrapper[key] = *member;
        }
        const Json *expanded = findMember(child, "expanded");
        // The value is copied here because the pointer leads into the child, which the next step
        // moves away. An accordion starts expanded unless the child says otherwise.
        wrapper["expanded"] = expanded && !expanded->is_null() ? *expanded : Json(true);
        wrapper["children"] = Json::array({std::move(child)});
        child = std::move(wrapper);
    }
}

// --- Debounced rebuild ------------------------------------------------------------------------

void PluginManager::scheduleRebuildAppDefinition(std::optional<std::chrono::milliseconds> delay)
{
    if (disposed)
        return;
    // Set even when a rebuild is already running: its loop reads this flag after each pass.
    rebuildRequested = true;
    // Stopping and starting again pushes the deadline back: with 80 ms, requests at 0 and 50 ms
    // lead to one firing at 130 ms.
    rebuildTimer.stop();
    const auto wait =
        delay.value_or(_uiRobotRunActive() || _recentPluginCommandActive() ? 32ms : 80ms);
    // The unique connection keeps repeated requests from adding more connections, which would call
    // the handler several times per firing.
    connect(&rebuildTimer, &QTimer::timeout, this, &PluginManager::_onRebuildTimerFired,
            Qt::UniqueConnection);
    rebuildTimer.start(wait);
}

void PluginManager::_onRebuildTimerFired()
{
    if (disposed)
        return;
    if (_uiRobotRunActive() || _recentPluginCommandActive() || _recentGlobalInputActive()) {
        // The explicit delay replaces the default, and the check repeats for as long as any of the
        // three conditions holds.
        scheduleRebuildAppDefinition(32ms);
        return;
    }
    logUnwaited(_runScheduledAppDefinitionRebuild(), "Rebuilding the app definition");
}

QCoro::Task<> PluginManager::_runScheduledAppDefinitionRebuild()
{
    if (disposed)
        co_return;
    if (activeRebuild) {
        // The running loop sees rebuildRequested and makes one more pass.
        const QFuture<void> running = activeRebuild->future();
        // This waits for the pass now running, not for a further one. The promise carries no
        // exception, so a failure reaches only the caller that started the loop.
        co_await running;
        co_return;
    }
    QPointer<PluginManager> guard(this);
    do {
        // Cleared before the pass, so a request made while it runs sets the flag again and is not
        // lost.
        rebuildRequested = false;
        const auto run = std::make_shared<QPromise<void>>();
        run->start();
        activeRebuild = run;
        // The exception is held back until the promise is finished and released; otherwise waiting
        // callers would never resume. Rethrowing it afterwards also ends the loop.
        std::exception_ptr failure;
        try {
            co_await rebuildAppDefinition();
        } catch (...) {
            failure = std::current_exception();
        }
        run->finish();
        if (guard && guard->activeRebuild == run)
            guard->activeRebuild.reset();
        if (failure)
            std::rethrow_exception(failure);
    } while (guard && !guard->disposed && guard->rebuildRequested);
}

std::optional<std::chrono::milliseconds> PluginManager::_pendingRebuildDelay() const
{
    if (!rebuildTimer.isActive())
        return std::nullopt;
    // This is the full interval the timer was started with, not the time left.
    return rebuildTimer.intervalAsDuration();
}

// --- Incremental refresh ----------------------------------------------------------------------

void PluginManager::schedulePluginAppDefinitionRefresh(
    PluginPackagePtr package, std::optional<std::chrono::milliseconds> delay)
{
    if (disposed || !package)
        return;
    // Ids are collected rather than packages: repeated requests collapse into one, and the pass
    // later uses whichever package is installed under that id by then.
    pendingRefreshPluginIds.insert(package->id());
    std::chrono::milliseconds wait = 32ms;
    if (delay)
        wait = *delay;
    else if (!_uiRobotRunActive() && !_recentPluginCommandActive() && _recentGlobalInputActive())
        wait = 80ms;
    _armPluginRefreshTimer(wait);
}

void PluginManager::_armPluginRefreshTimer(std::chrono::milliseconds delay)
{
    pluginRefreshTimer.stop();
    connect(&pluginRefreshTimer, &QTimer::timeout, this, &PluginManager::_onPluginRefreshTimerFired,
            Qt::UniqueConnection);
    pluginRefreshTimer.start(delay);
}

void PluginManager::_onPluginRefreshTimerFired()
{
    if (disposed)
        return;
    if (_uiRobotRunActive() || _recentPluginCommandActive() || _recentGlobalInputActive()) {
        // The ids stay collected; only the wait starts again.
        _armPluginRefreshTimer(32ms);
        return;
    }
    logUnwaited(_runScheduledPluginAppDefinitionRefresh(), "Refreshing the app definition");
}

QCoro::Task<> PluginManager::_runScheduledPluginAppDefinitionRefresh()
{
    if (disposed)
        co_return;
    // Here one promise covers the whole loop, so a joining caller also waits for the passes that
    // handle ids collected meanwhile.
    if (activePluginRefresh) {
        const QFuture<void> running = activePluginRefresh->future();
        co_await running;
        co_return;
    }
    QPointer<PluginManager> guard(this);
    const auto loop = std::make_shared<QPromise<void>>();
    loop->start();
    activePluginRefresh = loop;
    std::exception_ptr failure;
    try {
        co_await _pluginRefreshPasses(guard);
    } catch (...) {
        failure = std::current_exception();
    }
    loop->finish();
    if (guard && guard->activePluginRefresh == loop)
        guard->activePluginRefresh.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> PluginManager::_pluginRefreshPasses(QPointer<PluginManager> guard)
{
    while (guard && !guard->disposed && !guard->pendingRefreshPluginIds.empty()) {
        // Takes the whole set and leaves an empty one behind, so ids requested during this pass
        // are picked up by the next turn of the loop.
        const std::set<std::string> ids = std::exchange(guard->pendingRefreshPluginIds, {});
        QElapsedTimer stopwatch;
        stopwatch.start();
        const std::string joined = joinedIds(ids);
        debugPrint("PLUGIN INCREMENTAL REFRESH START ids=" + joined);
        // The plugins' changes gather in a copy that is published once at the end, so listeners do
        // not see a half-refreshed panel.
        Json definition = guard->publishedAppDefinition;
        for (const PluginPackagePtr &package : guard->listPlugins()) {
            // An id whose plugin has been disabled or uninstalled since the request is passed
            // over; its existing nodes are not removed here.
            if (!package->enabled() || !ids.contains(package->id()))
                continue;
            definition =
                co_await guard->_refreshSinglePluginInAppDefinition(package, std::move(definition));
            if (!guard)
                co_return;
            co_await yieldToOtherWork();
            if (!guard)
                co_return;
        }
        guard->_publishAppDefinition(std::move(definition));
        debugPrint("PLUGIN INCREMENTAL REFRESH DONE ids=" + joined +
                   " elapsedMs=" + std::to_string(stopwatch.elapsed()));
    }
}

QCoro::Task<Json> PluginManager::_refreshSinglePluginInAppDefinition(PluginPackagePtr package,
                                                                     Json definition)
{
    QPointer<PluginManager> guard(this);
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Without a right panel on either side there is nothing to merge into: the definition stays
    // as it is and a full rebuild brings the plugin's changes instead.
    const Json *oldChildren = _childrenForNodeId(definition, rightPanelId);
    if (!oldChildren) {
        scheduleRebuildAppDefinition();
        co_return definition;
    }
    std::map<std::string, std::size_t> positions;
    for (std::size_t position = 0; position < oldChildren->size(); ++position) {
        // When ids repeat, the last position wins. The indexes stay valid during the merge because
        // children are only replaced or appended.
        if (const auto id = memberText((*oldChildren)[position], "id"))
            positions[*id] = position;
    }

    // The plugin runs on the bare base definition, so it does not see the nodes that other plugins
    // added.
    Json fresh = co_await runTransformApp(package, deepClone(baseAppDefinition()));
    if (!guard)
        co_return definition;
    Json *freshChildren = _childrenForNodeId(fresh, rightPanelId);
    Json *children = _childrenForNodeId(definition, rightPanelId);
    if (!freshChildren || !children) {
        scheduleRebuildAppDefinition();
        co_return definition;
    }
    // Starting from the old children means that a node the plugin no longer returns stays until a
    // full rebuild.
    Json merged = *children;
    for (Json &child : *freshChildren) {
        const std::optional<std::string> id =
            child.is_object() ? memberText(child, "id") : std::nullopt;
        // A child without an id cannot be matched to its earlier self and would be appended again
        // on each refresh.
        if (!id)
            continue;
        auto found = positions.find(*id);
        if (found == positions.end())
            found = positions.find(accordionIdFor(*id));
        if (found != positions.end())
            merged[found->second] = std::move(child);
        else
            merged.push_back(std::move(child));
    }
    *children = std::move(merged);
    // The merged-in children arrive without their accordions and are wrapped again here.
    _normalizeRightPanelPluginAccordions(definition);

    // The measured time includes the wait for the worker, not just the merge on the UI thread.
    if (stopwatch.elapsed() > 50) {
        debugPrint("PLUGIN SINGLE REFRESH SLOW plugin=" + package->id() +
                   " elapsedMs=" + std::to_string(stopwatch.elapsed()));
    }
    co_return definition;
}

std::optional<std::chrono::milliseconds> PluginManager::_pendingPluginRefreshDelay() const
{
    if (!pluginRefreshTimer.isActive())
        return std::nullopt;
    // As with the rebuild delay, this gives the configured interval rather than the remaining
    // time.
    return pluginRefreshTimer.intervalAsDuration();
}

} // namespace ostrevan
