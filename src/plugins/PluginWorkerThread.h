#pragma once

#include "plugins/PluginScriptRuntime.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace ostrevan {

// A reply of the worker thread to one request.
struct PluginWorkerReply
{
    std::int64_t id = 0;
    bool ok = false;
    std::string result;
    std::string error;
    std::string stackTrace;
};

// The thread of the plugin command worker; only PluginCommandWorker uses it. It owns one
// script runtime, created and freed on the thread itself, and evaluates the requests posted to
// it one at a time in arrival order. Only text crosses: {id, code} in, replies out as signals,
// each tagged with the generation the UI side gave the thread, so that the replies of an
// abandoned thread can be told apart.
class PluginWorkerThread : public QThread
{
    Q_OBJECT

public:
    PluginWorkerThread(std::uint64_t generation, PluginScriptLimits limits);

    // Queues a request. Any thread.
    void post(std::int64_t id, std::string code);
    // Interrupts the running script, drops the queue and lets the thread end; the runtime is
    // freed on the thread as soon as the engine returns. Any thread; there is no way back.
    void abandon();

Q_SIGNALS:
    // The runtime exists and requests are served from now on.
    void announced(std::uint64_t generation);
    void startFailed(std::uint64_t generation, std::string error);
    void replied(std::uint64_t generation, ostrevan::PluginWorkerReply reply);

protected:
    // The worker's body: creates the runtime, announces itself, then serves requests until it
    // is abandoned.
    void run() override;

private:
    struct Request
    {
        std::int64_t id = 0;
        std::string code;
    };

    const std::uint64_t generation;
    const PluginScriptLimits limits;
    std::atomic<bool> interrupted{false};
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<Request> queue;
    bool stopping = false;
};

} // namespace ostrevan

Q_DECLARE_METATYPE(ostrevan::PluginWorkerReply)
