#include "runtime/RuntimeTimers.h"

#include <QObject>
#include <QTimer>

#include <map>

namespace ostrevan {
namespace {

class EventLoopTimers final : public RuntimeTimers
{
public:
    ~EventLoopTimers() override
    {
        for (auto &[handle, timer] : timers)
            delete timer;
    }

    Handle start(int millis, std::function<void()> step) override
    {
        const Handle handle = ++lastHandle;
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [this, handle, step = std::move(step)] {
            // Forgotten before the step runs: the step may start or cancel timers itself.
            const auto found = timers.find(handle);
            if (found == timers.end())
                return;
            found->second->deleteLater();
            timers.erase(found);
            step();
        });
        timers.emplace(handle, timer);
        timer->start(millis);
        return handle;
    }

    void cancel(Handle handle) override
    {
        const auto found = timers.find(handle);
        if (found == timers.end())
            return;
        found->second->stop();
        found->second->deleteLater();
        timers.erase(found);
    }

private:
    Handle lastHandle = 0;
    std::map<Handle, QTimer *> timers;
};

} // namespace

std::unique_ptr<RuntimeTimers> makeEventLoopTimers()
{
    return std::make_unique<EventLoopTimers>();
}

} // namespace ostrevan
