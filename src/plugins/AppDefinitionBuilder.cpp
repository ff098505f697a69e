#include "plugins/AppDefinitionBuilder.h"

#include "plugins/PluginActivity.h"
#include "plugins/PluginBus.h"
#include "plugins/PluginStore.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/UnwaitedTask.h"
#include "plugins/BaseAppDefinition.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginScriptEvaluation.h"
#include "plugins/PluginWorkerProtocol.h"
#include "plugins/TransformAppScript.h"
#include "plugins/TransformContext.h"
#include "workspace/WorkspaceJsonText.h"
#include "workspace/AppState.h"

#include <QCoroFuture>
#include <QElapsedTimer>

#include <algorithm>
#include <array>

namespace ostrevan {
namespace {

using namespace std::chrono_literals;

constexpr const char *rightPanelId = "rightPanel";
constexpr std::string_view accordionSuffix = "Accordion";

// The id that the accordion around a right-panel child with this id gets.
std::string accordionIdFor(const std::string &id)
{
    return id.ends_with(accordionSuffix) ? id : id + std::string(accordionSuffix);
}

bool isPluginDataPanelType(const std::optional<std::string> &type)
{
    static constexpr std::array<std::string_view, 4> types = {"panel", "card", "modal", "dialog"};
    return type && std::find(types.begin(), types.end(), *type) != types.end();
}

std::string joinedIds(const std::map<std::string, std::uint64_t> &ids)
{
    std::string joined;
    for (const auto &entry : ids)
        joined += (joined.empty() ? "" : ",") + entry.first;
    return joined;
}

} // namespace

AppDefinitionBuilder::AppDefinitionBuilder(PluginHostLife lifetime, PluginHostSeams &seams,
                                           AppState &appState, const PluginStore &store,
                                           const PluginBus &bus, const PluginActivity &activity)
    : lifetime(std::move(lifetime)),
      seams(seams),
      appState(appState),
      store(store),
      bus(bus),
      activity(activity),
      transformContext(appState, bus),
      publishedAppDefinition(baseAppDefinition())
{
    for (QTimer *timer : {&rebuildTimer, &pluginRefreshTimer})
        timer->setSingleShot(true);
}

void AppDefinitionBuilder::publishAppDefinition(Json definition)
{
    if (!lifetime->disposed())
        contextHeldApart.clear();
    publishBuiltAppDefinition(std::move(definition), 0);
}

void AppDefinitionBuilder::editPublishedAppDefinition(const std::function<bool(Json &)> &edit)
{
    if (lifetime->disposed() || !edit(publishedAppDefinition))
        return;
    // Moved out and back in, as any other publication: nothing is copied.
    publishBuiltAppDefinition(std::move(publishedAppDefinition), 0);
}

void AppDefinitionBuilder::publishBuiltAppDefinition(Json definition, std::uint64_t rebuildStart)
{
    if (lifetime->disposed())
        return;
    publishedAppDefinition = std::move(definition);
    ++publications;
    publishedRebuildStart = rebuildStart;
    Q_EMIT appDefinitionChanged(publishedAppDefinition);
}

void AppDefinitionBuilder::dispose()
{
    for (QTimer *timer : {&rebuildTimer, &pluginRefreshTimer})
        timer->stop();
    pendingRefreshPluginIds.clear();
}

// --- Full rebuild ---------------------------------------------------------------------------

QCoro::Task<> AppDefinitionBuilder::rebuildAppDefinition()
{
    if (lifetime->disposed())
        co_return;
    const PluginHostLife life = lifetime;
    // Every plugin data change made before this point reaches the transforms below.
    const std::uint64_t started = ++lastMark;
    Json definition = deepClone(baseAppDefinition());
    PluginList enabled;
    for (const PluginPackagePtr &package : store.listPlugins()) {
        if (package->enabled())
            enabled.push_back(package);
    }
    // Every transform of one build reads the saved requests as one text, written once: the
    // workspace as it was when the build started.
    // (An early return below means the host is gone, and nothing uses the text again.)
    const std::shared_ptr<const std::string> collectionsText =
        sharedCollectionsJsonText(appState.collections);
    rebuildCollectionsText = collectionsText;
    bool leftOut = false;
    std::vector<std::string> heldApart;
    {
        RunningRebuild running(life, runningRebuildStarts, started);
        ChainedTransforms chained;
        if (!enabled.empty()) {
            chained = co_await seams.runTransformChain(enabled, std::move(definition));
            if (!life->live())
                co_return;
        }
        if (chained.definition) {
            definition = std::move(*chained.definition);
            leftOut = collectionsLeftOut_;
        } else {
            // One transform at a time, leaving out those that the chain settled.
            definition = deepClone(baseAppDefinition());
            for (const PluginPackagePtr &package : enabled) {
                if (chained.settled.contains(package->id()))
                    continue;
                definition = co_await seams.runTransformApp(package, std::move(definition));
                if (!life->live())
                    co_return;
                leftOut = collectionsLeftOut_;
                // Lets other pending continuations on the UI thread run between two plugins.
                co_await life->pause(0ms);
                if (!life->live())
                    co_return;
            }
        }
        if (!enabled.empty())
            heldApart = settleOwedContext(definition);
    }
    if (rebuildCollectionsText == collectionsText)
        rebuildCollectionsText.reset();
    // Each transform gets a fresh state, so only the last one's copy of the saved requests is
    // published: built once here when that transform never read them.
    if (leftOut) {
        if (const auto state = definition.find("state"); state != definition.end() &&
                                                          state->is_object())
        {
            (*state)["collections"] = appState.collectionsJson();
        }
    }
    addPluginDataPanels(definition);
    normalizeRightPanelPluginAccordions(definition);
    contextHeldApart = std::move(heldApart);
    publishBuiltAppDefinition(std::move(definition), started);
    logUnwaited(seams.setupPluginTimers(), "Setting up the plugin timers");
}

namespace {

// The context members a transform is given, in the order they are set on the definition.
constexpr const char *contextMemberKeys[] = {"pluginData", "appData", "pluginBus", "appdata",
                                             "state"};

// The context members reach a script from the shared context, by reference: the definition
// holds null in their places. `appdata` is `appData` again in the script, nulled only where the
// definition has it.
void leaveContextMembersOut(Json &definition)
{
    for (const char *key : contextMemberKeys) {
        if (std::string_view(key) != "appdata" || definition.contains(key))
            definition[key] = nullptr;
    }
}

void logNoMapFrom(const std::string &name, const std::optional<Json> &result)
{
    const std::string what = result ? "a " + jsonTypeName(*result) : std::string("no JSON");
    debugPrint("transformApp failed for " + name + ": " +
               failureText(Failure("transformApp gave " + what + " instead of a map")));
}

const void *identityOf(const Json &definition)
{
    return definition.is_object() ? &definition.get_ref<const Json::object_t &>() : nullptr;
}

} // namespace

QCoro::Task<Json> AppDefinitionBuilder::runTransformApp(PluginPackagePtr package, Json definition)
{
    leaveContextMembersOut(definition);
    collectionsLeftOut_ = false;
    const std::string name = package->manifest().name;
    // The builder may be gone by the time the worker answers: nothing of it is touched then.
    const PluginHostLife life = lifetime;
    std::string resultText;
    PluginScriptInputs::Form usedForm = PluginScriptInputs::Form::Embedded;
    try {
        // Bringing the context up to date after a large response takes a while: the window
        // gets a turn between its steps, before the script is written. (A bounded number: the
        // script reads the context as it is in any case.)
        for (int step = 0; step < 32 && transformContext.refreshStep(); ++step) {
            co_await life->pause(1ms);
            if (life->destroyed())
                co_return definition;
        }
        // The synchronous evaluator of test runs keeps no modules: its scripts carry the prelude.
        resultText = co_await evaluateWithPluginContextHelpers(
            life->scriptWorker(), pluginRealmOf(*package),
            [this, &life, &package, &definition, &usedForm](PluginContextHelpers helpers,
                                                            PluginScriptInputs &inputs) {
                // A second attempt comes after a wait, in which the host may have gone.
                if (life->destroyed())
                    life->ensureLive();
                usedForm = inputs.form();
                useTransformInputs(inputs);
                return transformAppScript(package->mainJs(), definition, helpers, inputs);
            });
    } catch (const std::exception &error) {
        debugPrint("transformApp failed for " + name + ": " + failureText(error));
        // A builder that is gone is not touched: the definition goes back as it is.
        if (life->destroyed())
            co_return definition;
        declaredTimers.erase(package->id());
        co_return givenBack(std::move(definition));
    }
    const DeclaredTimersLine timersLine = takeDeclaredTimers(resultText);
    if (life->destroyed()) {
        Json none = Json::object();
        std::optional<Json> next = readTransformResult(timersLine.rest, usedForm, none);
        if (next && next->is_object())
            co_return std::move(*next);
        logNoMapFrom(name, next);
        co_return definition;
    }
    keepDeclaredTimers(*package, timersLine.timers);
    std::optional<Json> next = readTransformOutcome(name, timersLine.rest, usedForm);
    if (!next)
        co_return givenBack(std::move(definition));
    co_return std::move(*next);
}

void AppDefinitionBuilder::useTransformInputs(PluginScriptInputs &inputs)
{
    // Read by reference while the script is written.
    const TransformContextValues &context = transformContext.current();
    inputs.useTextMemo(context.texts);
    for (const char *key : {"app/pluginData", "app/appData", "app/state/pluginData"})
        inputs.useValue(key, context.pluginData);
    inputs.useValue("app/pluginBus", context.pluginBus);
    inputs.useValue("app/state", context.state);
    // The body crosses into the worker as the workspace holds it, once for all its places: the
    // state's response and the places of the plugin data that hold it (null in the context).
    inputs.useString("app/state/response/body", context.response.body.shared());
    if (!context.bodyPlaces.empty()) {
        const std::shared_ptr<const std::string> body = context.pluginDataBody.shared();
        for (const auto &place : context.bodyPlaces) {
            std::string path = inputPathToken(place.key);
            if (place.member)
                path += "/" + inputPathToken(*place.member);
            for (const char *key : {"app/pluginData/", "app/appData/", "app/state/pluginData/"})
                inputs.useString(key + path, body);
        }
    }
    // The saved requests go in as text written from the model (null in the given state), and
    // the worker gets that text only when it changed.
    std::shared_ptr<const std::string> collections = rebuildCollectionsText;
    if (!collections)
        collections = sharedCollectionsJsonText(appState.collections);
    inputs.useText("app/state/collections", std::move(collections));
    collectionsLeftOut_ = true;
}

std::optional<Json> AppDefinitionBuilder::readTransformOutcome(const std::string &name,
                                                               std::string_view text,
                                                               PluginScriptInputs::Form usedForm)
{
    // A result that is no map is that plugin's fault alone: the build goes on without it, so
    // one broken plugin can never keep the window from coming up.
    std::vector<std::string> unread;
    std::vector<std::string> given;
    std::optional<Json> next;
    if (!runningRebuildStarts.empty()) {
        // Inside a rebuild the next transform sets the context again: the members handed back
        // are settled once, when the rebuild is over (see settleOwedContext).
        Json skeleton = Json::object();
        Json &state = skeleton["state"] = Json::object();
        for (const auto &[key, value] : transformContext.kept().state.items())
            state[key] = nullptr;
        next = readTransformResult(text, usedForm, skeleton, &unread, &given);
        if (next && next->is_object())
            owed = OwedContext{identityOf(*next), std::move(given), unread};
    } else {
        // The members as the script got them.
        const TransformContextValues &sent = transformContext.kept();
        Json app = Json::object();
        for (const char *key : contextMemberKeys) {
            if (std::string_view(key) != "appdata")
                app[key] = sent.copyOf(key);
        }
        next = readTransformResult(text, usedForm, app, &unread);
    }
    if (!next || !next->is_object()) {
        logNoMapFrom(name, next);
        return std::nullopt;
    }
    const Json *state = findMember(*next, "state");
    const Json *collections = state ? findMember(*state, "collections") : nullptr;
    collectionsLeftOut_ = collections && collections->is_null() &&
                          std::find(unread.begin(), unread.end(), "collections") != unread.end();
    return next;
}

namespace {

// The step itself ran past its time or ended the worker: running it again would do the same.
bool stepEndedWorker(std::string_view error)
{
    return error.find(kPluginCommandTimedOutText) != std::string_view::npos ||
           error.find(kPluginCommandWorkerRestartedText) != std::string_view::npos;
}

// A failure of the worker rather than of the step's own script: the chain cannot go on.
bool breaksChain(std::string_view error)
{
    return stepEndedWorker(error) || error.find(kPluginChainSlotGoneText) != std::string_view::npos;
}

} // namespace

QCoro::Task<ChainedTransforms> AppDefinitionBuilder::runTransformChain(PluginList packages,
                                                                       Json definition)
{
    ChainedTransforms outcome;
    if (pluginScriptMode() != PluginScriptMode::Worker || packages.empty() ||
        runningRebuildStarts.empty() || lifetime->disposed())
        co_return outcome;
    const PluginHostLife life = lifetime;
    for (int step = 0; step < 32 && transformContext.refreshStep(); ++step) {
        co_await life->pause(1ms);
        if (!life->live())
            co_return outcome;
    }
    leaveContextMembersOut(definition);
    // The context members of each step come from the shared context, as in runTransformApp.
    Json members = Json::object();
    for (const char *key : {"pluginData", "appData", "pluginBus", "state"})
        members[key] = nullptr;
    const std::string slot = "app/chain/" + std::to_string(++chains);
    PluginCommandWorker &worker = pluginCommandWorker(life->scriptWorker());

    // Every step is written and sent now, in order; the worker runs them one after another.
    std::vector<QCoro::Task<std::string>> steps;
    steps.reserve(packages.size());
    for (std::size_t index = 0; index < packages.size(); ++index) {
        PluginScriptInputs inputs = pluginScriptInputs();
        useTransformInputs(inputs);
        std::string script =
            chainedTransformAppScript(packages[index]->mainJs(), slot, members,
                                      PluginContextHelpers::FromModuleCache, inputs);
        std::vector<PluginSharedText> texts = inputs.sharedTexts();
        if (index == 0)
            texts.insert(texts.begin(),
                         {slot, std::make_shared<const std::string>(dumpJson(definition))});
        steps.push_back(worker.evaluateChainStep(pluginRealmOf(*packages[index]), std::move(script),
                                                 std::move(texts), slot));
    }
    QCoro::Task<std::string> collect = worker.evaluateChainStep({}, {}, {}, slot);
    definition = Json();

    bool broken = false;
    bool lastSucceeded = false;
    std::string lastText;
    for (std::size_t index = 0; index < packages.size(); ++index) {
        const PluginPackagePtr &package = packages[index];
        std::string text;
        std::optional<std::string> error;
        try {
            text = co_await std::move(steps[index]);
        } catch (const std::exception &failure) {
            error = failureText(failure);
        }
        if (life->destroyed() || broken)
            continue;
        const std::string name = package->manifest().name;
        lastSucceeded = false;
        if (error) {
            if (breaksChain(*error)) {
                broken = true;
                if (!stepEndedWorker(*error))
                    continue;
            }
            debugPrint("transformApp failed for " + name + ": " + *error);
            declaredTimers.erase(package->id());
            outcome.settled.insert(package->id());
            continue;
        }
        const DeclaredTimersLine timersLine = takeDeclaredTimers(text);
        keepDeclaredTimers(*package, timersLine.timers);
        if (text.ends_with('\n')) {
            // The worker kept the map the step gave and passes it on.
            lastSucceeded = true;
            lastText = std::move(text);
            continue;
        }
        Json none = Json::object();
        logNoMapFrom(name,
                     readTransformResult(timersLine.rest, PluginScriptInputs::Form::Shared, none));
        outcome.settled.insert(package->id());
    }
    std::string collected;
    try {
        collected = co_await std::move(collect);
    } catch (const std::exception &) {
        broken = true;
    }
    if (!life->live() || broken)
        co_return outcome;

    if (lastSucceeded) {
        // The last step's lines with the map it gave, read as its own result.
        const DeclaredTimersLine timersLine = takeDeclaredTimers(lastText);
        std::string whole(timersLine.rest);
        whole += collected;
        std::optional<Json> next = readTransformOutcome(packages.back()->manifest().name, whole,
                                                        PluginScriptInputs::Form::Shared);
        if (!next) {
            outcome.settled.insert(packages.back()->id());
            co_return outcome;
        }
        outcome.definition = std::move(next);
        co_return outcome;
    }
    // The last transform failed: the definition as it was given to it.
    std::optional<Json> given = tryParseJson(collected);
    if (!given || !given->is_object())
        co_return outcome;
    leaveContextMembersOut(*given);
    collectionsLeftOut_ = true;
    outcome.definition = givenBack(std::move(*given));
    co_return outcome;
}

void AppDefinitionBuilder::keepDeclaredTimers(const PluginPackage &package,
                                              std::optional<Json> timers)
{
    if (!timers) {
        declaredTimers.erase(package.id());
        return;
    }
    declaredTimers.insert_or_assign(
        package.id(), DeclaredTimers{pluginRealmOf(package).version, std::move(*timers)});
}

std::optional<Json> AppDefinitionBuilder::declaredTimersOf(const PluginPackage &package) const
{
    const auto found = declaredTimers.find(package.id());
    if (found == declaredTimers.end() ||
        found->second.sourceVersion != pluginRealmOf(package).version)
        return std::nullopt;
    return found->second.timers;
}

Json AppDefinitionBuilder::givenBack(Json definition)
{
    // As the definition was given to the script, with the context members it got.
    if (lifetime->destroyed())
        return definition;
    if (!runningRebuildStarts.empty()) {
        owed = OwedContext{identityOf(definition), {"pluginData", "appData", "pluginBus", "state"},
                           {}};
        return definition;
    }
    const TransformContextValues &context = transformContext.current();
    for (const char *key : {"pluginData", "appData", "pluginBus", "state"})
        definition[key] = context.copyOf(key);
    return definition;
}

std::vector<std::string> AppDefinitionBuilder::settleOwedContext(Json &definition)
{
    std::vector<std::string> heldApart;
    if (!definition.is_object())
        return heldApart;
    std::optional<OwedContext> debt = std::exchange(owed, std::nullopt);
    if (!debt || debt->definition != identityOf(definition)) {
        // Not the definition the last transform gave: every context member it holds as null
        // stands for the context as it is now.
        debt = OwedContext{identityOf(definition), {}, {}};
        for (const char *key : contextMemberKeys) {
            if (const Json *member = findMember(definition, key); member && member->is_null())
                debt->keys.emplace_back(key);
        }
        if (const Json *state = findMember(definition, "state"); state && state->is_object()) {
            for (const auto &[key, value] : state->items()) {
                if (value.is_null() && key != "collections")
                    debt->stateKeys.push_back(key);
            }
        }
    }
    // The members handed back as they were given are the transform context itself, which holds
    // them once: the definition does not carry copies of them (megabytes each after a large
    // response, and every refresh pass copies the published definition).
    for (const std::string &key : debt->keys) {
        if (const auto member = definition.find(key); member != definition.end()) {
            definition.erase(member);
            heldApart.push_back(key);
        }
    }
    // A state the transform gave of its own holds the members it never read as null.
    if (const auto state = definition.find("state"); state != definition.end() &&
                                                      state->is_object()) {
        for (const std::string &key : debt->stateKeys) {
            const auto member = state->find(key);
            if (member != state->end() && member->is_null() && key != "collections")
                *member = transformContext.kept().copyOfStateMember(key);
        }
    }
    return heldApart;
}

Json AppDefinitionBuilder::appDefinitionContextMember(const std::string &key) const
{
    if (const Json *member = findMember(publishedAppDefinition, key))
        return *member;
    if (std::find(contextHeldApart.begin(), contextHeldApart.end(), key) == contextHeldApart.end())
        return nullptr;
    Json copy = transformContext.kept().copyOf(key);
    // The context's state holds null for the saved requests, which the scripts read as text.
    if (const auto collections = copy.find("collections");
        key == "state" && collections != copy.end() && collections->is_null())
        *collections = appState.collectionsJson();
    return copy;
}

void AppDefinitionBuilder::addPluginDataPanels(Json &definition) const
{
    Json *children = childrenForNodeId(definition, rightPanelId);
    if (!children || !appState.pluginData.is_object())
        return;
    for (const auto &[key, value] : appState.pluginData.items()) {
        if (!value.is_object() || !isPluginDataPanelType(presentText(value, "type")))
            continue;
        const std::string id = presentText(value, "id").value_or(key);
        const bool shown = std::any_of(children->begin(), children->end(), [&](const Json &child) {
            return child.is_object() && presentText(child, "id") == id;
        });
        if (shown)
            continue;
        Json panel = value;
        panel["id"] = id;
        children->push_back(std::move(panel));
    }
}

Json *AppDefinitionBuilder::findNodeById(Json &node, const std::string &id)
{
    if (!node.is_object())
        return nullptr;
    if (presentText(node, "id") == id)
        return &node;
    if (const auto layout = node.find("layout"); layout != node.end()) {
        if (Json *found = findNodeById(*layout, id))
            return found;
    }
    if (const auto children = node.find("children");
        children != node.end() && children->is_array()) {
        for (Json &child : *children) {
            if (Json *found = findNodeById(child, id))
                return found;
        }
    }
    return nullptr;
}

Json *AppDefinitionBuilder::childrenForNodeId(Json &node, const std::string &id)
{
    Json *found = findNodeById(node, id);
    if (!found)
        return nullptr;
    const auto children = found->find("children");
    return children != found->end() && children->is_array() ? &*children : nullptr;
}

void AppDefinitionBuilder::normalizeRightPanelPluginAccordions(Json &definition)
{
    Json *children = childrenForNodeId(definition, rightPanelId);
    if (!children)
        return;
    for (std::size_t position = 0; position < children->size(); ++position) {
        Json &child = (*children)[position];
        if (!child.is_object() || presentText(child, "type") == "accordion")
            continue;
        std::optional<std::string> ownId = presentText(child, "id");
        if (!ownId)
            ownId = presentText(child, "targetId");
        const std::string foundId = ownId.value_or("rightPanelPlugin" + std::to_string(position));
        const std::string wrapperId = accordionIdFor(foundId);
        std::optional<std::string> title;
        for (std::string_view key : {"pluginName", "title", "label", "text", "name"}) {
            if ((title = presentText(child, key)))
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
        wrapper["expanded"] = expanded && !expanded->is_null() ? *expanded : Json(true);
        wrapper["children"] = Json::array({std::move(child)});
        child = std::move(wrapper);
    }
}

// --- Debounced rebuild ------------------------------------------------------------------------

void AppDefinitionBuilder::scheduleRebuildAppDefinition(std::optional<std::chrono::milliseconds> delay)
{
    if (lifetime->disposed())
        return;
    rebuildRequested = true;
    rebuildTimer.stop();
    const auto wait =
        delay.value_or(activity.uiRobotRunActive() || activity.recentPluginCommandActive() ? 32ms : 80ms);
    connect(&rebuildTimer, &QTimer::timeout, this, &AppDefinitionBuilder::onRebuildTimerFired,
            Qt::UniqueConnection);
    rebuildTimer.start(wait);
}

void AppDefinitionBuilder::onRebuildTimerFired()
{
    if (lifetime->disposed())
        return;
    if (activity.uiRobotRunActive() || activity.recentPluginCommandActive() || activity.recentGlobalInputActive()) {
        scheduleRebuildAppDefinition(32ms);
        return;
    }
    logUnwaited(runScheduledAppDefinitionRebuild(), "Rebuilding the app definition");
}

QCoro::Task<> AppDefinitionBuilder::runScheduledAppDefinitionRebuild()
{
    if (lifetime->disposed())
        co_return;
    if (activeRebuild) {
        // The running loop sees rebuildRequested and makes one more pass.
        const QFuture<void> running = activeRebuild->future();
        co_await running;
        co_return;
    }
    const PluginHostLife life = lifetime;
    do {
        rebuildRequested = false;
        const auto run = std::make_shared<QPromise<void>>();
        run->start();
        activeRebuild = run;
        std::exception_ptr failure;
        try {
            co_await rebuildAppDefinition();
        } catch (...) {
            failure = std::current_exception();
        }
        run->finish();
        if (!life->destroyed() && activeRebuild == run)
            activeRebuild.reset();
        if (failure)
            std::rethrow_exception(failure);
    } while (life->live() && rebuildRequested);
}

std::optional<std::chrono::milliseconds> AppDefinitionBuilder::pendingRebuildDelay() const
{
    if (!rebuildTimer.isActive())
        return std::nullopt;
    return rebuildTimer.intervalAsDuration();
}

// --- Incremental refresh ----------------------------------------------------------------------

void AppDefinitionBuilder::schedulePluginAppDefinitionRefresh(
    PluginPackagePtr package, std::optional<std::chrono::milliseconds> delay)
{
    if (lifetime->disposed() || !package)
        return;
    pendingRefreshPluginIds[package->id()] = ++lastMark;
    std::chrono::milliseconds wait = 32ms;
    if (delay)
        wait = *delay;
    else if (!activity.uiRobotRunActive() && !activity.recentPluginCommandActive() && activity.recentGlobalInputActive())
        wait = 80ms;
    armPluginRefreshTimer(wait);
}

void AppDefinitionBuilder::armPluginRefreshTimer(std::chrono::milliseconds delay)
{
    pluginRefreshTimer.stop();
    connect(&pluginRefreshTimer, &QTimer::timeout, this, &AppDefinitionBuilder::onPluginRefreshTimerFired,
            Qt::UniqueConnection);
    pluginRefreshTimer.start(delay);
}

void AppDefinitionBuilder::onPluginRefreshTimerFired()
{
    if (lifetime->disposed())
        return;
    if (activity.uiRobotRunActive() || activity.recentPluginCommandActive() || activity.recentGlobalInputActive()) {
        // The ids stay collected; only the wait starts again.
        armPluginRefreshTimer(32ms);
        return;
    }
    logUnwaited(runScheduledPluginAppDefinitionRefresh(), "Refreshing the app definition");
}

QCoro::Task<> AppDefinitionBuilder::runScheduledPluginAppDefinitionRefresh()
{
    if (lifetime->disposed())
        co_return;
    if (activePluginRefresh) {
        const QFuture<void> running = activePluginRefresh->future();
        co_await running;
        co_return;
    }
    const PluginHostLife life = lifetime;
    const auto loop = std::make_shared<QPromise<void>>();
    loop->start();
    activePluginRefresh = loop;
    std::exception_ptr failure;
    try {
        co_await pluginRefreshPasses(life);
    } catch (...) {
        failure = std::current_exception();
    }
    loop->finish();
    if (!life->destroyed() && activePluginRefresh == loop)
        activePluginRefresh.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AppDefinitionBuilder::pluginRefreshPasses(PluginHostLife life)
{
    while (life->live() && !pendingRefreshPluginIds.empty()) {
        const std::map<std::string, std::uint64_t> ids = std::exchange(pendingRefreshPluginIds, {});
        const std::uint64_t publicationsAtStart = publications;
        QElapsedTimer stopwatch;
        stopwatch.start();
        const std::string joined = joinedIds(ids);
        debugPrint("PLUGIN INCREMENTAL REFRESH START ids=" + joined);
        Json definition = publishedAppDefinition;
        for (const PluginPackagePtr &package : store.listPlugins()) {
            if (publications != publicationsAtStart)
                break;
            if (!package->enabled() || !ids.contains(package->id()))
                continue;
            definition =
                co_await refreshSinglePluginInAppDefinition(package, std::move(definition));
            if (life->destroyed())
                co_return;
            // Lets other pending continuations on the UI thread run between two plugins.
            co_await life->pause(0ms);
            if (life->destroyed())
                co_return;
        }
        std::string outcome = "DONE";
        // A full rebuild that started after every request of the pass runs these plugins over
        // their data too, and publishes after this pass.
        const bool covered = std::any_of(
            runningRebuildStarts.begin(), runningRebuildStarts.end(), [&](std::uint64_t start) {
                return std::all_of(ids.begin(), ids.end(),
                                   [&](const auto &id) { return id.second < start; });
            });
        if (covered) {
            outcome = "SUPERSEDED";
        } else if (publications != publicationsAtStart) {
            // The pass started from a definition that is no longer the published one:
            // publishing it would bring back what the newer one replaced.
            requeueRefreshIdsMissingFromPublished(ids);
            outcome = "SUPERSEDED";
        } else {
            publishBuiltAppDefinition(std::move(definition), publishedRebuildStart);
        }
        debugPrint("PLUGIN INCREMENTAL REFRESH " + outcome + " ids=" + joined +
                   " elapsedMs=" + std::to_string(stopwatch.elapsed()));
    }
}

void AppDefinitionBuilder::requeueRefreshIdsMissingFromPublished(
    const std::map<std::string, std::uint64_t> &ids)
{
    if (!lifetime->live())
        return;
    for (const auto &[id, requested] : ids) {
        // A full rebuild that started after the request already ran the plugin over its data.
        if (requested < publishedRebuildStart)
            continue;
        std::uint64_t &pending = pendingRefreshPluginIds[id];
        pending = std::max(pending, requested);
    }
}

QCoro::Task<Json> AppDefinitionBuilder::refreshSinglePluginInAppDefinition(PluginPackagePtr package,
                                                                     Json definition)
{
    const PluginHostLife life = lifetime;
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Without a right panel on either side there is nothing to merge into: the definition stays
    // as it is and a full rebuild brings the plugin's changes instead.
    const Json *oldChildren = childrenForNodeId(definition, rightPanelId);
    if (!oldChildren) {
        scheduleRebuildAppDefinition();
        co_return definition;
    }
    std::map<std::string, std::size_t> positions;
    for (std::size_t position = 0; position < oldChildren->size(); ++position) {
        if (const auto id = presentText((*oldChildren)[position], "id"))
            positions[*id] = position;
    }

    Json fresh = co_await seams.runTransformApp(package, deepClone(baseAppDefinition()));
    if (life->destroyed())
        co_return definition;
    Json *freshChildren = childrenForNodeId(fresh, rightPanelId);
    Json *children = childrenForNodeId(definition, rightPanelId);
    if (!freshChildren || !children) {
        scheduleRebuildAppDefinition();
        co_return definition;
    }
    Json merged = *children;
    for (Json &child : *freshChildren) {
        const std::optional<std::string> id =
            child.is_object() ? presentText(child, "id") : std::nullopt;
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
    normalizeRightPanelPluginAccordions(definition);

    if (stopwatch.elapsed() > 50) {
        debugPrint("PLUGIN SINGLE REFRESH SLOW plugin=" + package->id() +
                   " elapsedMs=" + std::to_string(stopwatch.elapsed()));
    }
    co_return definition;
}

std::optional<std::chrono::milliseconds> AppDefinitionBuilder::pendingPluginRefreshDelay() const
{
    if (!pluginRefreshTimer.isActive())
        return std::nullopt;
    return pluginRefreshTimer.intervalAsDuration();
}

} // namespace ostrevan
