#include "plugins/PluginWorkerThread.h"

#include "common/Failure.h"

#include <optional>

namespace ostrevan {

PluginWorkerThread::PluginWorkerThread(std::uint64_t generation, PluginScriptLimits limits)
    : generation(generation), limits(limits)
{
    setObjectName("plugin worker");
    setStackSize(kPluginWorkerThreadStackBytes);
}

void PluginWorkerThread::post(std::int64_t id, std::string code)
{
    {
        std::lock_guard lock(queueMutex);
        if (stopping)
            return;
        queue.push_back({id, std::move(code)});
    }
    queueChanged.notify_one();
}

void PluginWorkerThread::abandon()
{
    interrupted.store(true, std::memory_order_relaxed);
    {
        std::lock_guard lock(queueMutex);
        stopping = true;
        queue.clear();
    }
    queueChanged.notify_one();
}

void PluginWorkerThread::run()
{
    // Nothing may escape a thread's body; a failure here ends the worker, and the UI side's
    // time-outs clear up after it.
    try {
        std::optional<PluginScriptRuntime> runtime;
        try {
            runtime.emplace(limits, &interrupted);
        } catch (const std::exception &error) {
            Q_EMIT startFailed(generation, error.what());
            return;
        }
        Q_EMIT announced(generation);
        for (;;) {
            Request request;
            {
                std::unique_lock lock(queueMutex);
                queueChanged.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                request = std::move(queue.front());
                queue.pop_front();
            }
            PluginScriptOutcome outcome =
                _evaluatePluginCommandCodeWithRuntime(*runtime, request.code);
            if (interrupted.load(std::memory_order_relaxed))
                return;
            PluginWorkerReply reply{request.id, outcome.ok, std::move(outcome.result), {},
                                    std::move(outcome.stackTrace)};
            if (!outcome.ok)
                reply.error = failureText(Failure(outcome.error));
            Q_EMIT replied(generation, std::move(reply));
        }
    } catch (...) {
    }
}

} // namespace ostrevan
