#include "plugins/PluginCommandWorker.h"

#include "common/Failure.h"
#include "common/Text.h"
#include "plugins/PendingPluginResult.h"
#include "plugins/PluginScriptText.h"
#include "plugins/PluginWorkerProcess.h"

#include <QPointer>

#include <algorithm>

#include <exception>

namespace ostrevan {
namespace {

// A request that every worker it goes to ends before beginning it (a frame that the worker
// cannot even read) fails after this many hand-overs.
constexpr int kMaxHandOvers = 3;

} // namespace

PluginCommandWorker::PluginCommandWorker(PluginWorkerTimeouts timeouts, PluginScriptLimits limits)
    : timeouts(timeouts), limits(limits)
{
    qRegisterMetaType<ostrevan::PluginWorkerReply>();
    qRegisterMetaType<std::string>();
    qRegisterMetaType<std::uint64_t>();
    startTimer.setSingleShot(true);
    startTimer.setTimerType(Qt::PreciseTimer);
    connect(&startTimer, &QTimer::timeout, this, &PluginCommandWorker::handleStartTimeout);
}

PluginCommandWorker::~PluginCommandWorker()
{
    // Waiters resume from the event loop and find this object gone. The processes are children:
    // the current one and those abandoned before and not ended yet are killed and waited for
    // as this object goes, not left to an event loop that may never run again.
    restart();
}

void PluginCommandWorker::stop()
{
    stopped = true;
    restart();
}

QCoro::Task<> PluginCommandWorker::ensureStarted()
{
    if (sendPort)
        co_return;
    if (stopped)
        throw Failure(kPluginCommandWorkerRestartedText);
    QPointer<PluginCommandWorker> guard(this);
    if (pendingStart) {
        const std::shared_ptr<PendingPluginResult> start = pendingStart;
        co_await start->result();
        co_return;
    }

    const auto start = std::make_shared<PendingPluginResult>();
    const auto attempt = std::make_shared<PendingPluginResult>();
    pendingStart = start;
    startAttempt = attempt;
    const std::uint64_t generation = ++lastGeneration;
    auto *process = new PluginWorkerProcess(generation, limits, this);
    workerProcess = process;
    receivePort = generation;
    // Each of these may be emitted from within start(); the state above is set already.
    connect(process, &PluginWorkerProcess::announced, this,
            &PluginCommandWorker::handleAnnouncement);
    connect(process, &PluginWorkerProcess::startFailed, this,
            &PluginCommandWorker::handleStartFailure);
    connect(process, &PluginWorkerProcess::replied, this, &PluginCommandWorker::handleMessage);
    connect(process, &PluginWorkerProcess::begun, this, &PluginCommandWorker::handleBegun);
    connect(process, &PluginWorkerProcess::ended, this, &PluginCommandWorker::handleEnd);
    startTimer.start(timeouts.start);
    process->start();

    std::exception_ptr failure;
    try {
        co_await attempt->result();
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard && pendingStart == start)
        pendingStart.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<std::string> PluginCommandWorker::evaluate(std::string code)
{
    return evaluate(PluginRealm{}, std::move(code), {});
}

QCoro::Task<std::string> PluginCommandWorker::evaluate(PluginRealm realm, std::string code)
{
    return evaluate(std::move(realm), std::move(code), {});
}

QCoro::Task<std::string> PluginCommandWorker::evaluate(PluginRealm realm, std::string code,
                                                       std::vector<PluginSharedText> texts)
{
    return submit(std::move(realm), std::move(code), std::move(texts), std::nullopt);
}

QCoro::Task<std::string> PluginCommandWorker::evaluateChainStep(PluginRealm realm, std::string code,
                                                                std::vector<PluginSharedText> texts,
                                                                std::string slot)
{
    return submit(std::move(realm), std::move(code), std::move(texts), std::move(slot));
}

QCoro::Task<std::string> PluginCommandWorker::submit(PluginRealm realm, std::string code,
                                                     std::vector<PluginSharedText> texts,
                                                     std::optional<std::string> chainSlot)
{
    QPointer<PluginCommandWorker> guard(this);
    co_await ensureStarted();
    // A teardown may have come between the start and this continuation.
    if (!guard || !sendPort)
        throw Failure(kPluginCommandWorkerRestartedText);

    const std::int64_t id = nextId++;
    const auto pending = std::make_shared<PendingPluginResult>();
    Request &request = pendingRequests[id];
    request.pending = pending;
    request.realm = std::move(realm);
    request.code = std::move(code);
    request.texts = std::move(texts);
    request.chainSlot = std::move(chainSlot);
    // The time-out runs from now: the time the request waits behind others counts. A step of a
    // chain is timed from its beginning (see handleBegun).
    if (!request.chainSlot)
        armTimeout(id, request);
    post(id, request);

    std::exception_ptr failure;
    std::string result;
    try {
        result = co_await pending->result();
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard)
        takePending(id);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

void PluginCommandWorker::armTimeout(std::int64_t id, Request &request)
{
    if (!request.timeout) {
        request.timeout = new QTimer(this);
        request.timeout->setSingleShot(true);
        request.timeout->setTimerType(Qt::PreciseTimer);
        connect(request.timeout, &QTimer::timeout, this, [this, id] { handleRequestTimeout(id); });
    }
    request.timeout->start(timeouts.request);
}

void PluginCommandWorker::post(std::int64_t id, Request &request)
{
    // Sent right before the script, to the same worker: it reads them in this order.
    for (const PluginSharedText &shared : request.texts) {
        PluginSharedText &held = heldTexts[shared.name];
        if (held.text && held.asString == shared.asString &&
            (held.text == shared.text || *held.text == *shared.text))
            continue;
        // The very text held under another name (a response body in the plugin data, its
        // second view and the state) crosses once.
        const auto same = std::find_if(heldTexts.begin(), heldTexts.end(), [&](const auto &entry) {
            return entry.second.text == shared.text && entry.second.asString == shared.asString &&
                   entry.first != shared.name;
        });
        if (same != heldTexts.end()) {
            sendPort->postSharedTextAlias(shared.name, same->first);
        } else {
            sendPort->postSharedText(shared.name, *shared.text, shared.asString);
            ++sentTexts;
        }
        held = shared;
    }
    if (!request.realm.name.empty() && !request.realm.version.empty()) {
        auto [held, added] = realmVersions.try_emplace(request.realm.name, request.realm.version);
        if (!added && held->second != request.realm.version) {
            // The worker replaces the realm, and the modules it held go with it.
            const std::string prefix = request.realm.name + '\x1f';
            for (auto entry = loadedModules.lower_bound(prefix);
                 entry != loadedModules.end() && entry->starts_with(prefix);)
                entry = loadedModules.erase(entry);
            held->second = request.realm.version;
        }
    }
    if (request.chainSlot) {
        // The worker replaces the text under the slot as the chain goes on.
        heldTexts.erase(*request.chainSlot);
        sendPort->postChainStep(id, request.realm, *request.chainSlot, request.code);
        return;
    }
    sendPort->post(id, request.realm, request.code);
}

QCoro::Task<> PluginCommandWorker::startForHandedOver()
{
    // A failed start fails the requests handed over, in the teardown that ends it.
    try {
        co_await ensureStarted();
    } catch (const std::exception &) {
    }
}

QCoro::Task<> PluginCommandWorker::ensureModule(std::string key, std::string source)
{
    return ensureModule(PluginRealm{}, std::move(key), std::move(source));
}

QCoro::Task<> PluginCommandWorker::ensureModule(PluginRealm realm, std::string key,
                                                std::string source)
{
    key = trimmedText(key);
    const std::string entry = moduleEntry(realm, key);
    if (key.empty() || loadedModules.contains(entry))
        co_return;
    QPointer<PluginCommandWorker> guard(this);
    const std::uint64_t teardownsBefore = teardowns;
    co_await evaluate(realm, pluginModuleScript(key, source));
    if (guard && teardowns == teardownsBefore)
        loadedModules.insert(entry);
}

void PluginCommandWorker::handleAnnouncement(std::uint64_t generation)
{
    if (generation != receivePort)
        return;
    startTimer.stop();
    sendPort = workerProcess;
    // Requests handed over from the worker before go first, in their sending order, ahead of
    // every request that waited for this start.
    for (auto &[id, request] : pendingRequests)
        post(id, request);
    // Waiters resume in the order they are completed: the caller that began the start first,
    // then the others in the order they came, so requests go out in the order they were made.
    if (const auto attempt = std::exchange(startAttempt, nullptr))
        attempt->complete({});
    if (pendingStart)
        pendingStart->complete({});
}

void PluginCommandWorker::handleStartFailure(std::uint64_t generation, const std::string &error)
{
    if (generation != receivePort)
        return;
    failStart(error);
}

void PluginCommandWorker::handleEnd(std::uint64_t generation, const std::string &reason)
{
    if (generation != receivePort)
        return;
    // A worker that dies mid-start fails the start with why; one that dies while running fails
    // what it had pending at once, as its time-outs would have later.
    if (!sendPort) {
        failStart(reason);
        return;
    }
    restart(Teardown::WorkerEnded);
}

void PluginCommandWorker::handleStartTimeout()
{
    failStart(kPluginCommandWorkerStartTimedOutText);
}

void PluginCommandWorker::failStart(const std::string &error)
{
    // Everyone waiting on the start learns what ended it: the caller that began it and those
    // that joined it (the start-up begins the start ahead, and the first scripts join).
    if (startAttempt)
        startAttempt->fail(error);
    if (pendingStart)
        pendingStart->fail(error);
    restart();
}

void PluginCommandWorker::handleBegun(std::uint64_t generation, std::int64_t id)
{
    if (generation != receivePort)
        return;
    const auto found = pendingRequests.find(id);
    if (found == pendingRequests.end())
        return;
    found->second.begun = true;
    found->second.code = std::string();
    found->second.texts.clear();
    if (found->second.chainSlot)
        armTimeout(id, found->second);
}

void PluginCommandWorker::handleMessage(std::uint64_t generation, const PluginWorkerReply &reply)
{
    if (generation != receivePort)
        return;
    const std::shared_ptr<PendingPluginResult> pending = takePending(reply.id);
    if (!pending || pending->isComplete())
        return;
    if (reply.ok)
        pending->complete(reply.result);
    else
        pending->fail(reply.error.empty() ? kPluginCommandFailedText : reply.error);
}

void PluginCommandWorker::handleRequestTimeout(std::int64_t id)
{
    // A request that still waits is held up by the one the worker is running, which answers for
    // it: a step of a chain is timed from its beginning, so its time can end after the time of
    // a request queued behind it. The waiting one is looked at again when the running one's
    // time is up (the one that ran past its time is the one that fails).
    if (const auto waiting = pendingRequests.find(id);
        waiting != pendingRequests.end() && !waiting->second.begun) {
        for (const auto &[runningId, running] : pendingRequests) {
            if (runningId == id || !running.begun || !running.timeout ||
                !running.timeout->isActive())
                continue;
            waiting->second.timeout->start(running.timeout->remainingTime() + 1);
            return;
        }
    }
    // Only this request ran past its time; the others that the worker had not begun yet go on
    // in a new one.
    ++timedOut;
    if (const std::shared_ptr<PendingPluginResult> pending = takePending(id))
        pending->fail(kPluginCommandTimedOutText);
    restart(Teardown::TimedOut);
}

void PluginCommandWorker::restart(Teardown why)
{
    ++teardowns;
    sendPort = nullptr;
    if (PluginWorkerProcess *process = std::exchange(workerProcess, nullptr)) {
        disconnect(process, nullptr, this, nullptr);
        // Killed, not asked: whatever the script was doing ends now, with its memory.
        process->abandon();
    }
    receivePort = 0;

    startTimer.stop();
    if (const auto start = std::exchange(pendingStart, nullptr))
        start->fail(kPluginCommandWorkerRestartedText);
    if (const auto attempt = std::exchange(startAttempt, nullptr))
        attempt->fail(kPluginCommandWorkerRestartedText);

    loadedModules.clear();
    realmVersions.clear();
    heldTexts.clear();

    std::vector<std::shared_ptr<PendingPluginResult>> failed;
    for (auto entry = pendingRequests.begin(); entry != pendingRequests.end();) {
        Request &request = entry->second;
        const bool handOver = why != Teardown::Final && !stopped && !request.begun &&
                              (why == Teardown::TimedOut || request.handOvers < kMaxHandOvers);
        if (handOver) {
            if (why == Teardown::WorkerEnded)
                ++request.handOvers;
            // Its own time from now: the wait for the new worker does not eat into it.
            armTimeout(entry->first, request);
            ++entry;
            continue;
        }
        if (request.timeout) {
            request.timeout->stop();
            request.timeout->deleteLater();
        }
        failed.push_back(std::move(request.pending));
        entry = pendingRequests.erase(entry);
    }
    // Failed only once the map is settled: waiters resume later, but stay safe if they did not.
    for (const std::shared_ptr<PendingPluginResult> &pending : failed)
        pending->fail(kPluginCommandWorkerRestartedText);
    if (!pendingRequests.empty())
        startForHandedOver();
}

std::shared_ptr<PendingPluginResult> PluginCommandWorker::takePending(std::int64_t id)
{
    const auto found = pendingRequests.find(id);
    if (found == pendingRequests.end())
        return nullptr;
    std::shared_ptr<PendingPluginResult> pending = std::move(found->second.pending);
    if (QTimer *timer = found->second.timeout) {
        timer->stop();
        timer->deleteLater();
    }
    pendingRequests.erase(found);
    return pending;
}

} // namespace ostrevan
