#pragma once

#include "common/QueueTimers.h"
#include "support/FakeClock.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ostrevan::testing {

// The command queue's timers in virtual time: nothing fires until the test advances the fake
// clock, and then every timer falls due in order, the clock standing at its due time while it
// fires. Qt events are processed between timers, so posted work keeps up.
class VirtualQueueTimers final : public QueueTimers
{
public:
    explicit VirtualQueueTimers(FakeClock &clock) : clock(clock) {}

    // Every delay started, in order, in microseconds.
    std::vector<std::int64_t> started;

    std::unique_ptr<QueueTimer> start(std::chrono::microseconds delay,
                                      std::function<void()> fire) override
    {
        started.push_back(delay.count());
        const std::uint64_t id = ++lastId;
        (*pending)[id] =
            Pending{clock.nowMicros() + std::max<std::int64_t>(0, delay.count()), std::move(fire)};
        return std::make_unique<Handle>(pending, id);
    }

    std::size_t pendingCount() const { return pending->size(); }

    // Moves the clock `micros` forward, firing what falls due on the way.
    void advanceMicros(std::int64_t micros)
    {
        const std::int64_t target = clock.nowMicros() + micros;
        while (true) {
            QCoreApplication::processEvents();
            auto next = pending->end();
            for (auto it = pending->begin(); it != pending->end(); ++it) {
                if (it->second.due <= target &&
                    (next == pending->end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == pending->end())
                break;
            clock.setMicros(std::max(clock.nowMicros(), next->second.due));
            std::function<void()> fire = std::move(next->second.fire);
            pending->erase(next);
            fire();
        }
        clock.setMicros(target);
        QCoreApplication::processEvents();
    }
    void advanceMillis(std::int64_t millis) { advanceMicros(millis * 1000); }

private:
    struct Pending
    {
        std::int64_t due;
        std::function<void()> fire;
    };
    using PendingMap = std::map<std::uint64_t, Pending>;

    class Handle final : public QueueTimer
    {
    public:
        Handle(std::weak_ptr<PendingMap> pending, std::uint64_t id)
            : pending(std::move(pending)), id(id)
        {}
        ~Handle() override
        {
            if (auto map = pending.lock())
                map->erase(id);
        }

    private:
        std::weak_ptr<PendingMap> pending;
        std::uint64_t id;
    };

    FakeClock &clock;
    std::shared_ptr<PendingMap> pending = std::make_shared<PendingMap>();
    std::uint64_t lastId = 0;
};

} // namespace ostrevan::testing
