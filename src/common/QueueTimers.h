#pragma once

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace ostrevan {

// A pending one-shot timer of the command queue; destroying it cancels it.
class QueueTimer
{
public:
    virtual ~QueueTimer() = default;
};

// Where the command queue's delays come from: the start of a drain, the quiet wait after input,
// the yield between jobs and the time limit of a job. The window uses real timers; tests drive
// the same queue in virtual time.
class QueueTimers
{
public:
    virtual ~QueueTimers() = default;
    // Calls `fire` once, `delay` from now, unless the returned timer is destroyed first.
    virtual std::unique_ptr<QueueTimer> start(std::chrono::microseconds delay,
                                              std::function<void()> fire) = 0;
};

// Precise Qt timers (a delay is rounded up to whole milliseconds).
class QtQueueTimers final : public QueueTimers
{
public:
    std::unique_ptr<QueueTimer> start(std::chrono::microseconds delay,
                                      std::function<void()> fire) override;
    // The process-wide instance.
    static QtQueueTimers &shared();
};

// Completes `delay` after it is awaited. The timer lives in the awaiting frame, so a frame
// that is destroyed while it waits cancels it.
QCoro::Task<> queueDelay(QueueTimers &timers, std::chrono::microseconds delay);

} // namespace ostrevan
