#include "common/QueueTimers.h"

#include <QTimer>

#include <algorithm>

namespace ostrevan {
namespace {

class QtQueueTimer final : public QueueTimer
{
public:
    QtQueueTimer(std::chrono::microseconds delay, std::function<void()> fire) : timer(new QTimer)
    {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, std::move(fire));
        const auto millis = (delay.count() + 999) / 1000;
        timer->start(int(std::clamp<long long>(millis, 0, 24LL * 3600 * 1000)));
    }
    // The owner may be destroyed from inside the timer's own timeout (a resumed coroutine ends),
    // so the QTimer goes later.
    ~QtQueueTimer() override
    {
        timer->stop();
        timer->disconnect();
        timer->deleteLater();
    }

private:
    QTimer *timer;
};

// Resumes the awaiting coroutine when its timer fires. The timer is kept by the awaiting frame,
// not by this temporary (GCC 12 may destroy co_await temporaries twice).
struct DelayAwaiter
{
    QueueTimers &timers;
    std::chrono::microseconds delay;
    std::unique_ptr<QueueTimer> *timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        *timer = timers.start(delay, [waiting] { waiting.resume(); });
    }
    void await_resume() noexcept {}
};

} // namespace

std::unique_ptr<QueueTimer> QtQueueTimers::start(std::chrono::microseconds delay,
                                                 std::function<void()> fire)
{
    return std::make_unique<QtQueueTimer>(delay, std::move(fire));
}

QtQueueTimers &QtQueueTimers::shared()
{
    static QtQueueTimers timers;
    return timers;
}

QCoro::Task<> queueDelay(QueueTimers &timers, std::chrono::microseconds delay)
{
    std::unique_ptr<QueueTimer> timer;
    co_await DelayAwaiter{timers, delay, &timer};
}

} // namespace ostrevan
