#pragma once

#include "common/Json.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace ostrevan {

class CommandRunLimit;
class PluginCommandContext;
class QueueTimer;
class QueueTimers;
class RuntimeRendererState;

// One queued command: its trimmed id, the name it is logged under, and the builder of the
// caller's part of its context, called when the command starts rather than when it is queued.
struct DeferredPluginCommandJob
{
    std::string commandId;
    std::string label;
    std::function<Json()> contextBuilder;
};

// The plugin commands that one renderer's controls start, run one at a time in arrival order.
// A burst of enqueues starts one drain; each command waits until input has been quiet for a
// moment, gets the bound inputs written back and the full command context, runs through the
// plugin host and has its result applied, following chained runCommand results. A command that
// fails, or whose runs in the plugin host take longer than the time limit, is recorded in the
// plugin-data entry "lastPluginRuntimeError" and the queue goes on; a late command still applies
// its result and clears its own record. The time a dialog opened by a result waits for the user
// does not count against the limit.
//
// After the renderer is disposed no drain starts and no result or failure is applied; jobs
// still queued never run.
class PluginCommandQueue : public QObject
{
public:
    // Applies an action result; the second argument is the depth of the command run it came
    // from.
    using ApplyActions = std::function<QCoro::Task<>(Json result, int depth)>;

    struct Settings
    {
        // Whether a command waits for input to be quiet; tests that press and drain at once
        // turn it off.
        bool quietWait = true;
        std::chrono::microseconds quietInterval{5000};
        std::chrono::milliseconds jobTimeLimit{8000};
    };

    PluginCommandQueue(RuntimeRendererState &state, PluginCommandContext &context,
                       QueueTimers &timers, ApplyActions applyActions);
    ~PluginCommandQueue() override;

    Settings settings;

    // Queues a command; a blank id is ignored.
    void runPluginCommandAfterInput(const std::string &commandId,
                                     std::function<Json()> contextBuilder, std::string label);
    // Queues the command of a node (a copy of the node is taken now).
    void runPluginNodeCommandAfterInput(const std::string &command, const Json &node);
    // Restarts the short timer that starts a drain.
    void schedulePluginCommandQueueDrain();
    // Runs the queued jobs; completes when the queue is empty or the renderer is gone.
    QCoro::Task<> drainPluginCommandQueue();
    // Applies a command result, following runCommand chains (each run at once, within the
    // current job); `depth` is the depth of the run that produced `result`. A queued job passes
    // its time limit, which the chained runs count against.
    QCoro::Task<> handlePluginCommandResult(Json result, std::string label, int depth = 0,
                                             std::shared_ptr<CommandRunLimit> limit = nullptr);
    // "[<local time>] [ui-command] <text>" into the plugin debug log.
    void appendPluginCommandLog(const std::string &text);

    // Where the delays come from (real timers unless a test installs its own); set before the
    // first enqueue.
    void setTimers(QueueTimers &replacement) { timers = &replacement; }
    // The timers in use; the inputs' commit timers come from them too.
    QueueTimers &currentTimers() const { return *timers; }

    // The renderer is disposed: the pending start of a drain is cancelled.
    void cancelStartTimer();

    std::size_t size() const { return pluginCommandQueue.size(); }
    bool draining() const { return pluginCommandQueueDraining; }
    // Drains started since construction.
    int drainsStarted() const { return drains; }

private:
    bool mounted() const;
    QCoro::Task<> runJob(DeferredPluginCommandJob job, std::shared_ptr<CommandRunLimit> limit);
    void recordRuntimeError(const std::string &message, const std::string &commandId);
    std::string timeoutText() const;

    RuntimeRendererState &state;
    PluginCommandContext &context;
    QueueTimers *timers;
    ApplyActions applyActions;

    std::deque<DeferredPluginCommandJob> pluginCommandQueue;
    std::unique_ptr<QueueTimer> pluginCommandQueueTimer;
    bool pluginCommandQueueDraining = false;
    int drains = 0;
};

} // namespace ostrevan
