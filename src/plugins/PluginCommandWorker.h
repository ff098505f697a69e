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
#include <optional>
#include <set>
#include <string>
#include <vector>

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
    // Per request, from the moment it is queued: waiting behind earlier requests counts (a step
    // of a chain: from the moment the worker begins it).
    std::chrono::milliseconds request{8'000};
};

// The UI side of the plugin script worker: one child process with one script runtime that lives
// until a time-out or a crash tears it down. Scripts evaluate one at a time, in sending order, as
// global code of their realm's context (see PluginRealm), so what a script declares at its top
// level stays for later scripts of that realm until the next teardown. A request that is not answered in time fails and the process
// is killed (so work the engine cannot interrupt, such as a runaway regular expression, ends with
// it). A worker that dies, or is killed so, fails at once the request it was evaluating; the
// requests it had not begun go to a fresh worker, which starts at once, with time-outs of their
// own from then on. Used on the UI thread only.
class PluginCommandWorker : public QObject, public PluginScriptEvaluator
{
    Q_OBJECT

public:
    explicit PluginCommandWorker(PluginWorkerTimeouts timeouts = {},
                                 PluginScriptLimits limits = {});
    ~PluginCommandWorker() override;

    QCoro::Task<std::string> evaluate(std::string code) override;
    QCoro::Task<std::string> evaluate(PluginRealm realm, std::string code) override;
    // As evaluate(realm, code), for a script that reads `texts` (see PluginScriptInputs): each
    // goes to the worker first, unless the worker holds that very text under its name already.
    QCoro::Task<std::string> evaluate(PluginRealm realm, std::string code,
                                      std::vector<PluginSharedText> texts);
    // In the host's own realm.
    QCoro::Task<std::string> evaluate(std::string code, std::vector<PluginSharedText> texts)
    {
        return evaluate(PluginRealm{}, std::move(code), std::move(texts));
    }
    // One step of a chain of scripts over the JSON map that the worker holds under `slot` (see
    // PluginWorkerFrameKind::ChainStep); with an empty `code`, the map itself, which the worker
    // then drops. The steps of a chain go to the worker together: the time-out of each runs
    // from the moment the worker begins it, not while it waits behind the steps before it. A
    // teardown drops the map, and every step that comes after it fails.
    QCoro::Task<std::string> evaluateChainStep(PluginRealm realm, std::string code,
                                               std::vector<PluginSharedText> texts,
                                               std::string slot);
    // Runs the source once per trimmed key, realm and worker; an empty key does nothing. A
    // failure is not remembered, so the next call tries again.
    QCoro::Task<> ensureModule(std::string key, std::string source) override;
    QCoro::Task<> ensureModule(PluginRealm realm, std::string key, std::string source) override;

    // Ends the worker for good, as the program quits: every request still waiting fails, and
    // no new worker starts.
    void stop();

    // A worker has announced itself and takes requests.
    bool isRunning() const { return sendPort != nullptr; }
    // Starts the worker ahead of its first request (once; a start under way is joined), so that
    // request does not wait for the process and its engine. Fails as that request would.
    QCoro::Task<> startAhead() { return ensureStarted(); }
    // The id the next request gets; ids are never reused, not even after a teardown.
    std::int64_t nextRequestId() const { return nextId; }
    bool hasLoadedModule(const std::string &key, const PluginRealm &realm = {}) const
    {
        return loadedModules.contains(moduleEntry(realm, trimmedText(key)));
    }
    // Takes the key off the list of loaded modules, so the next ensureModule runs it again.
    void forgetModule(const std::string &key, const PluginRealm &realm = {})
    {
        loadedModules.erase(moduleEntry(realm, trimmedText(key)));
    }
    // How many shared texts went to workers so far.
    std::uint64_t sharedTextsSent() const { return sentTexts; }
    // How many requests ran past their time so far.
    std::uint64_t timedOutRequests() const { return timedOut; }

private:
    // A request from its sending until its reply, time-out or failure.
    struct Request
    {
        std::shared_ptr<PendingPluginResult> pending;
        QTimer *timeout = nullptr;
        PluginRealm realm;
        // Kept until the worker begins it, so that another worker can take it over.
        std::string code;
        std::vector<PluginSharedText> texts;
        // Set for a step of a chain: the name of the text it works on.
        std::optional<std::string> chainSlot;
        bool begun = false;
        int handOvers = 0;
    };
    // Why a worker is torn down, which decides what becomes of the requests it had not begun.
    enum class Teardown
    {
        // They fail (a failed start, the end of the host).
        Final,
        // One request ran past its time: they go to a new worker.
        TimedOut,
        // The worker died: they go to a new worker, a few times at most, as a request that the
        // worker dies of before it begins would otherwise make workers die for ever.
        WorkerEnded,
    };

    // How loadedModules names a module of a realm.
    static std::string moduleEntry(const PluginRealm &realm, const std::string &key)
    {
        return realm.name + '\x1f' + realm.version + '\x1f' + key;
    }
    QCoro::Task<std::string> submit(PluginRealm realm, std::string code,
                                    std::vector<PluginSharedText> texts,
                                    std::optional<std::string> chainSlot);
    QCoro::Task<> ensureStarted();
    // Starts a worker for the requests handed over; they go to it as soon as it announces itself.
    QCoro::Task<> startForHandedOver();
    void post(std::int64_t id, Request &request);
    void armTimeout(std::int64_t id, Request &request);
    void handleBegun(std::uint64_t generation, std::int64_t id);
    void handleAnnouncement(std::uint64_t generation);
    void handleStartFailure(std::uint64_t generation, const std::string &error);
    void handleMessage(std::uint64_t generation, const PluginWorkerReply &reply);
    void handleEnd(std::uint64_t generation, const std::string &reason);
    void handleStartTimeout();
    void handleRequestTimeout(std::int64_t id);
    void failStart(const std::string &error);
    // The teardown: kills the process, fails the start and the pending requests with the
    // restart text (those not begun as `why` says) and forgets the module cache. Requests handed
    // over start a new worker; otherwise the next request does.
    void restart(Teardown why = Teardown::Final);
    std::shared_ptr<PendingPluginResult> takePending(std::int64_t id);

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
    // In sending order (ids grow), which is the order the worker evaluates them in.
    std::map<std::int64_t, Request> pendingRequests;
    // Set by stop(): no worker starts again.
    bool stopped = false;
    // Per realm and key (moduleEntry), the modules known to be in the running worker.
    std::set<std::string> loadedModules;
    // The version of each named realm that the running worker holds; a new version replaces the
    // realm there, and with it the modules it held.
    std::map<std::string, std::string> realmVersions;
    // What the running worker holds under each name of a shared text (the text itself shared,
    // never copied: a string's text is a response body as the workspace holds it).
    std::map<std::string, PluginSharedText> heldTexts;
    std::uint64_t sentTexts = 0;
    std::uint64_t timedOut = 0;
    // Counts teardowns, so a module reply that arrives around one is not recorded for the
    // worker that followed it.
    std::uint64_t teardowns = 0;
};

} // namespace ostrevan
