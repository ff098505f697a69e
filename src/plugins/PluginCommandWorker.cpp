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

QCoro::Task<> PluginCommandWorker::ensureStarted()
{
    if (sendPort)
        co_return;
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
    return evaluate(std::move(code), {});
}

QCoro::Task<std::string> PluginCommandWorker::evaluate(std::string code,
                                                       std::vector<PluginSharedText> texts)
{
    QPointer<PluginCommandWorker> guard(this);
    co_await ensureStarted();
    // A teardown may have come between the start and this continuation.
    if (!guard || !sendPort)
        throw Failure(kPluginCommandWorkerRestartedText);

    // Sent right before the script, to the same worker: it reads them in this order.
    for (PluginSharedText &shared : texts) {
        std::shared_ptr<const std::string> &held = heldTexts[shared.name];
        if (held && (held == shared.text || *held == *shared.text))
            continue;
        // The very text held under another name (a response body in the plugin data, its
        // second view and the state) crosses once.
        const auto same = std::find_if(heldTexts.begin(), heldTexts.end(), [&](const auto &entry) {
            return entry.second == shared.text && entry.first != shared.name;
        });
        if (same != heldTexts.end()) {
            sendPort->postSharedTextAlias(shared.name, same->first);
        } else {
            sendPort->postSharedText(shared.name, *shared.text);
            ++sentTexts;
        }
        held = std::move(shared.text);
    }

    const std::int64_t id = nextId++;
    const auto pending = std::make_shared<PendingPluginResult>();
    pendingRequests.emplace(id, pending);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id] { handleRequestTimeout(id); });
    // The time-out runs from now: the time the request waits behind others counts.
    timer->start(timeouts.request);
    requestTimeouts.emplace(id, timer);
    sendPort->post(id, std::move(code));

    std::exception_ptr failure;
    std::string result;
    try {
        result = co_await pending->result();
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard)
        cancelTimeout(id);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<> PluginCommandWorker::ensureModule(std::string key, std::string source)
{
    key = trimmedText(key);
    if (key.empty() || loadedModules.contains(key))
        co_return;
    QPointer<PluginCommandWorker> guard(this);
    const std::uint64_t teardownsBefore = teardowns;
    co_await evaluate(pluginModuleScript(key, source));
    if (guard && teardowns == teardownsBefore)
        loadedModules.insert(key);
}

void PluginCommandWorker::handleAnnouncement(std::uint64_t generation)
{
    if (generation != receivePort)
        return;
    startTimer.stop();
    sendPort = workerProcess;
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
    restart();
}

void PluginCommandWorker::handleStartTimeout()
{
    failStart(kPluginCommandWorkerStartTimedOutText);
}

void PluginCommandWorker::failStart(const std::string &error)
{
    // The caller that began the start gets what ended it; everyone else waiting on the same
    // start gets the restart text from the teardown.
    if (startAttempt)
        startAttempt->fail(error);
    restart();
}

void PluginCommandWorker::handleMessage(std::uint64_t generation, const PluginWorkerReply &reply)
{
    if (generation != receivePort)
        return;
    const std::shared_ptr<PendingPluginResult> pending = takePending(reply.id);
    cancelTimeout(reply.id);
    if (!pending || pending->isComplete())
        return;
    if (reply.ok)
        pending->complete(reply.result);
    else
        pending->fail(reply.error.empty() ? kPluginCommandFailedText : reply.error);
}

void PluginCommandWorker::handleRequestTimeout(std::int64_t id)
{
    const std::shared_ptr<PendingPluginResult> pending = takePending(id);
    cancelTimeout(id);
    if (pending)
        pending->fail(kPluginCommandTimedOutText);
    restart();
}

void PluginCommandWorker::restart()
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

    for (auto &[id, timer] : std::exchange(requestTimeouts, {})) {
        timer->stop();
        timer->deleteLater();
    }
    for (auto &[id, pending] : std::exchange(pendingRequests, {}))
        pending->fail(kPluginCommandWorkerRestartedText);

    loadedModules.clear();
    heldTexts.clear();
}

std::shared_ptr<PendingPluginResult> PluginCommandWorker::takePending(std::int64_t id)
{
    const auto found = pendingRequests.find(id);
    if (found == pendingRequests.end())
        return nullptr;
    std::shared_ptr<PendingPluginResult> pending = std::move(found->second);
    pendingRequests.erase(found);
    return pending;
}

void PluginCommandWorker::cancelTimeout(std::int64_t id)
{
    const auto found = requestTimeouts.find(id);
    if (found == requestTimeouts.end())
        return;
    found->second->stop();
    found->second->deleteLater();
    requestTimeouts.erase(found);
}

} // namespace ostrevan
