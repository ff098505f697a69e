#include "actions/PluginCommandQueue.h"

#include "actions/ActionTable.h"
#include "common/QueueTimers.h"
#include "actions/PluginCommandContext.h"
#include "actions/PluginDebugLog.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/GlobalInput.h"
#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "plugins/CommandExtraContext.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "workspace/AppState.h"

#include <QPointer>

#include <coroutine>
#include <cstdio>
#include <exception>

namespace ostrevan {
namespace {

constexpr const char *kRuntimeErrorKey = "lastPluginRuntimeError";

} // namespace

// What the drain waits for: the end of a job, or the end of the time that the job's command runs
// may take, whichever comes first. Only the time spent in the plugin host counts: the clock
// stops while the result is applied (and a dialog it opens waits for the user).
class CommandRunLimit
{
public:
    CommandRunLimit(QueueTimers &timers, std::chrono::microseconds limit)
        : timers(timers), remaining(limit)
    {}

    bool settled = false;
    bool timedOut = false;
    std::exception_ptr failure;
    std::coroutine_handle<> waiting;

    void settle(std::exception_ptr jobFailure, bool timeout)
    {
        if (settled)
            return;
        settled = true;
        timer.reset();
        failure = std::move(jobFailure);
        timedOut = timeout;
        if (waiting)
            std::exchange(waiting, {}).resume();
    }

    void beginRun()
    {
        if (settled || timer)
            return;
        runStartedAt = clock().nowMicros();
        timer = timers.start(remaining, [this] { settle(nullptr, true); });
    }

    void endRun()
    {
        if (!timer)
            return;
        timer.reset();
        remaining -= std::chrono::microseconds(clock().nowMicros() - runStartedAt);
    }

private:
    QueueTimers &timers;
    std::chrono::microseconds remaining;
    std::unique_ptr<QueueTimer> timer;
    std::int64_t runStartedAt = 0;
};

namespace {

// Holds no reference of its own: GCC 12 may destroy a co_await temporary twice when the awaiter
// is ready at once, so the drain's own reference keeps the race alive.
struct JobRaceAwaiter
{
    CommandRunLimit *race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiting = handle; }
    void await_resume() const noexcept {}
};

// The job goes on when the drain stops waiting for it; the race outlives both.
QCoro::Task<> runRaced(QCoro::Task<> job, std::shared_ptr<CommandRunLimit> race)
{
    try {
        co_await std::move(job);
    } catch (...) {
        race->settle(std::current_exception(), false);
        co_return;
    }
    race->settle(nullptr, false);
}

std::string failureMessage(const std::exception_ptr &failure)
{
    return failureText(failure);
}

} // namespace

PluginCommandQueue::PluginCommandQueue(RuntimeRendererState &state, PluginCommandContext &context,
                                       QueueTimers &timers, ApplyActions applyActions)
    : state(state), context(context), timers(&timers), applyActions(std::move(applyActions))
{}

PluginCommandQueue::~PluginCommandQueue() = default;

bool PluginCommandQueue::mounted() const
{
    return !state.isDisposed();
}

void PluginCommandQueue::runPluginCommandAfterInput(const std::string &commandId,
                                                     std::function<Json()> contextBuilder,
                                                     std::string label)
{
    std::string id = trimmedText(commandId);
    if (id.empty())
        return;
    pluginCommandQueue.push_back({id, std::move(label), std::move(contextBuilder)});
    debugPrint("PLUGIN QUEUE ENQUEUE command=" + id +
               " size=" + std::to_string(pluginCommandQueue.size()));
    schedulePluginCommandQueueDrain();
}

void PluginCommandQueue::runPluginNodeCommandAfterInput(const std::string &command,
                                                         const Json &node)
{
    runPluginCommandAfterInput(
        command, [this, node] { return context.nodeCommandContext(node); }, command);
}

void PluginCommandQueue::schedulePluginCommandQueueDrain()
{
    pluginCommandQueueTimer = timers->start(std::chrono::milliseconds(1), [this] {
        if (!mounted())
            return;
        debugPrint("PLUGIN QUEUE DRAIN START size=" + std::to_string(pluginCommandQueue.size()));
        pluginCommandQueueTimer = timers->start(std::chrono::microseconds(0), [this] {
            if (mounted())
                logUnwaited(drainPluginCommandQueue(), "Plugin command queue drain");
        });
    });
}

void PluginCommandQueue::cancelStartTimer()
{
    pluginCommandQueueTimer.reset();
}

QCoro::Task<> PluginCommandQueue::drainPluginCommandQueue()
{
    if (pluginCommandQueueDraining)
        co_return;
    pluginCommandQueueDraining = true;
    ++drains;
    QPointer<PluginCommandQueue> guard(this);
    const auto finish = [this] {
        pluginCommandQueueDraining = false;
        if (mounted() && !pluginCommandQueue.empty())
            schedulePluginCommandQueueDrain();
    };

    try {
        while (mounted() && !pluginCommandQueue.empty()) {
            if (settings.quietWait) {
                const std::int64_t lastInput =
                    std::max(lastGlobalInputAt(), state.lastPluginInputAt());
                const std::int64_t quiet = clock().nowMicros() - lastInput;
                const std::int64_t interval = settings.quietInterval.count();
                // Waited once: input during the wait does not extend it.
                if (quiet < interval) {
                    co_await queueDelay(*timers, std::chrono::microseconds(interval - quiet));
                    if (!guard)
                        co_return;
                }
            }

            DeferredPluginCommandJob job = std::move(pluginCommandQueue.front());
            pluginCommandQueue.pop_front();
            debugPrint("PLUGIN QUEUE RUN command=" + job.commandId +
                       " remaining=" + std::to_string(pluginCommandQueue.size()));

            const std::string commandId = job.commandId;
            auto race = std::make_shared<CommandRunLimit>(*timers, settings.jobTimeLimit);
            runRaced(runJob(std::move(job), race), race);
            co_await JobRaceAwaiter{race.get()};
            if (!guard)
                co_return;

            if (race->failure || race->timedOut) {
                if (!mounted())
                    break;
                recordRuntimeError(race->timedOut ? timeoutText() : failureMessage(race->failure),
                                    commandId);
            }

            co_await queueDelay(*timers, std::chrono::microseconds(0));
            if (!guard)
                co_return;
        }
    } catch (...) {
        if (guard)
            finish();
        throw;
    }
    finish();
}

QCoro::Task<> PluginCommandQueue::runJob(DeferredPluginCommandJob job,
                                          std::shared_ptr<CommandRunLimit> limit)
{
    context.flushControllerBinds();
    Json extraContext = job.contextBuilder ? job.contextBuilder() : Json::object();
    if (!extraContext.is_object())
        extraContext = Json::object();
    if (!extraContext.contains("uiState"))
        extraContext["uiState"] = context.uiStateFromControllers();

    // Thousands of records in a large interface: the command gets them as one JSON text, which
    // the worker keeps while it stays the same and parses only for a command that reads it.
    Json &registry = extraContext[std::string(commandContextKey::uiTargetRegistry)];
    registry = jsonTextMember(context.pluginCommandContextTargetsText(registry));
    if (!extraContext.contains("appDefinition"))
        extraContext["appDefinition"] = context.pluginCommandAppDefinition();
    if (!extraContext.contains("uiNodes"))
        extraContext["uiNodes"] = context.pluginCommandUiNodesSnapshot();
    context.syncPluginManagerStateFromRenderer();

    QPointer<PluginCommandQueue> guard(this);
    PluginManager &pluginManager = state.pluginManager;
    limit->beginRun();
    Json result = co_await pluginManager.runCommand(job.commandId, std::move(extraContext));
    limit->endRun();
    if (!guard || !mounted())
        co_return;
    if (result.is_object() || result.is_array()) {
        co_await handlePluginCommandResult(std::move(result), job.label, 0, limit);
        if (!guard || !mounted())
            co_return;
    }
    Json &pluginData = state.appState.pluginData;
    const Json *record = findMember(pluginData, kRuntimeErrorKey);
    if (record && record->is_object() && lenientText(*record, "command") == job.commandId) {
        pluginData.erase(kRuntimeErrorKey);
        state.appState.scheduleSave();
    }
}

QCoro::Task<> PluginCommandQueue::handlePluginCommandResult(Json result, std::string label,
                                                             int depth,
                                                             std::shared_ptr<CommandRunLimit> limit)
{
    if (!result.is_object() && !result.is_array())
        co_return;
    QPointer<PluginCommandQueue> guard(this);
    const std::string summary = PluginCommandContext::summarizePluginResult(result);

    if (result.is_array()) {
        co_await applyActions(std::move(result), depth);
    } else {
        if (actionNameFor(ActionReader::Chaining, result) == "runCommand") {
            const Json *next = nullptr;
            for (const char *key : {"command", "commandId", "id"}) {
                next = findMember(result, key);
                if (next && !next->is_null())
                    break;
                next = nullptr;
            }
            const std::string nextId = next ? trimmedText(valueText(*next)) : std::string();
            if (nextId.empty())
                throw Failure("runCommand requires a command");
            // A chain that leads back to itself would never end.
            if (depth + 1 >= PluginManager::commandNestingLimit)
                throw Failure("Command nesting is deeper than " +
                              std::to_string(PluginManager::commandNestingLimit) +
                              " levels: " + nextId);
            appendPluginCommandLog(label + " chaining to " + nextId);
            PluginManager &pluginManager = state.pluginManager;
            if (limit)
                limit->beginRun();
            Json chained = co_await pluginManager.runCommand(
                nextId, PluginCommandContext::pluginCommandContextFromAction(result));
            if (limit)
                limit->endRun();
            if (!guard)
                co_return;
            co_await handlePluginCommandResult(std::move(chained), nextId, depth + 1, limit);
        } else {
            co_await applyActions(std::move(result), depth);
        }
    }
    if (!guard)
        co_return;
    appendPluginCommandLog(label + " returned " + summary);
}

void PluginCommandQueue::appendPluginCommandLog(const std::string &text)
{
    appendPluginDebugLog(state, "[" + nowIsoLocal() + "] [ui-command] " + text);
}

void PluginCommandQueue::recordRuntimeError(const std::string &message,
                                             const std::string &commandId)
{
    AppState &appState = state.appState;
    if (!appState.pluginData.is_object())
        appState.pluginData = Json::object();
    appState.pluginData[kRuntimeErrorKey] =
        Json{{"message", message}, {"command", commandId}, {"at", nowIsoLocal()}};
    appState.scheduleSave();
}

std::string PluginCommandQueue::timeoutText() const
{
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(settings.jobTimeLimit).count();
    const long long seconds = micros / 1'000'000;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%06lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60, micros % 1'000'000);
    return std::string("TimeoutException after ") + text + ": Future not completed";
}

} // namespace ostrevan
