#pragma once

#include "common/Text.h"
#include "plugins/PluginScriptEvaluator.h"
#include "plugins/PluginScriptInputs.h"
#include "plugins/PluginScriptRuntime.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ostrevan {

class PendingPluginResult;
class PluginWorkerProcess;
struct PluginWorkerReply;

inline constexpr const char *kPluginCommandTimedOutText = "Plugin command exceeded 8s.";
inline constexpr const char *kPluginCommandWorkerRestartedText = "Plugin command worker restarted.";
inline constexpr const char *kPluginCommandFailedText = "Plugin command failed.";
inline constexpr const char *kPluginCommandWorkerStartTimedOutText =
    "Plugin command worker did not start within 5s.";

// How long the worker may take. The failure texts name the production limits whatever these
// are, so tests can shorten them without changing what the user sees.
struct PluginWorkerTimeouts
{
    // From the start of the thread to its announcement.
    std::chrono::milliseconds start{5'000};
    // Per request, from the moment it is queued: waiting behind earlier requests counts.
    std::chrono::milliseconds request{8'000};
};

// The UI side of the plugin script worker: one child process with one script runtime that lives
// until a time-out or a crash tears it down. Scripts evaluate one at a time, in sending order, as
// global code of one context, so what a script declares at its top level stays for later
// scripts until the next teardown. A request that is not answered in time fails, the process is
// killed (so work the engine cannot interrupt, such as a runaway regular expression, ends with
// it), every other pending request fails, and the next request starts a fresh worker. A worker
// that dies fails its pending requests at once. Used on the UI thread only.
class PluginCommandWorker : public QObject, public PluginScriptEvaluator
{
    Q_OBJECT

public:
    explicit PluginCommandWorker(PluginWorkerTimeouts timeouts = {},
                                 PluginScriptLimits limits = {});
    ~PluginCommandWorker() override;

    QCoro::Task<std::string> evaluate(std::string code) override;
    // As evaluate(code), for a script that reads `texts` (see PluginScriptInputs): each goes to
    // the worker first, unless the worker holds that very text under its name already.
    QCoro::Task<std::string> evaluate(std::string code, std::vector<PluginSharedText> texts);
    // Runs the source once per trimmed key and worker; an empty key does nothing. A failure is
    // not remembered, so the next call tries again.
    QCoro::Task<> ensureModule(std::string key, std::string source) override;

    // A worker has announced itself and takes requests.
    bool isRunning() const { return sendPort != nullptr; }
    // The id the next request gets; ids are never reused, not even after a teardown.
    std::int64_t nextRequestId() const { return nextId; }
    bool hasLoadedModule(const std::string &key) const { return loadedModules.contains(key); }
    // Takes the key off the list of loaded modules, so the next ensureModule runs it again.
    void forgetModule(const std::string &key) { loadedModules.erase(trimmedText(key)); }
    // How many shared texts went to workers so far.
    std::uint64_t sharedTextsSent() const { return sentTexts; }

private:
    QCoro::Task<> ensureStarted();
    void handleAnnouncement(std::uint64_t generation);
    void handleStartFailure(std::uint64_t generation, const std::string &error);
    void handleMessage(std::uint64_t generation, const PluginWorkerReply &reply);
    void handleEnd(std::uint64_t generation, const std::string &reason);
    void handleStartTimeout();
    void handleRequestTimeout(std::int64_t id);
    void failStart(const std::string &error);
    // The teardown: kills the process, fails the start and every pending request with the
    // restart text and forgets the module cache. The next request starts a new worker.
    void restart();
    std::shared_ptr<PendingPluginResult> takePending(std::int64_t id);
    void cancelTimeout(std::int64_t id);

    const PluginWorkerTimeouts timeouts;
    const PluginScriptLimits limits;

    // Set while a process exists; it deletes itself once killed and ended, or goes with this
    // object, its parent.
    PluginWorkerProcess *workerProcess = nullptr;
    // The generation whose messages are listened to; 0 while no reply channel is open.
    std::uint64_t receivePort = 0;
    std::uint64_t lastGeneration = 0;
    // The running worker, from its announcement until the teardown.
    PluginWorkerProcess *sendPort = nullptr;
    // Every caller that needs the worker while it starts waits on this.
    std::shared_ptr<PendingPluginResult> pendingStart;
    // The outcome of the start for the caller that began it: the announcement, the start's own
    // failure or the start time-out.
    std::shared_ptr<PendingPluginResult> startAttempt;
    QTimer startTimer;
    std::int64_t nextId = 1;
    std::map<std::int64_t, std::shared_ptr<PendingPluginResult>> pendingRequests;
    std::map<std::int64_t, QTimer *> requestTimeouts;
    std::set<std::string> loadedModules;
    // What the running worker holds under each name of a shared text.
    std::map<std::string, std::shared_ptr<const std::string>> heldTexts;
    std::uint64_t sentTexts = 0;
    // Counts teardowns, so a module reply that arrives around one is not recorded for the
    // worker that followed it.
    std::uint64_t teardowns = 0;
};

} // namespace ostrevan
