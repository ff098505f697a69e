#pragma once

#include "runtime/RuntimeTimers.h"

#include <map>
#include <tuple>

namespace ostrevan::testing {

// Timers that run only when a test moves their time on: `advance` runs every step that falls
// due, in the order of their due times (and of their starts for equal times), steps started on
// the way included.
class ManualTimers final : public RuntimeTimers
{
public:
    Handle start(int millis, std::function<void()> step) override
    {
        const Handle handle = ++last;
        steps.emplace(handle, Step{now + millis, std::move(step)});
        return handle;
    }

    void cancel(Handle handle) override { steps.erase(handle); }

    void advance(int millis)
    {
        const long long target = now + millis;
        for (;;) {
            auto next = steps.end();
            for (auto it = steps.begin(); it != steps.end(); ++it) {
                if (it->second.due <= target &&
                    (next == steps.end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == steps.end())
                break;
            now = next->second.due;
            std::function<void()> step = std::move(next->second.step);
            steps.erase(next);
            step();
        }
        now = target;
    }

    std::size_t pending() const { return steps.size(); }

private:
    struct Step
    {
        long long due;
        std::function<void()> step;
    };
    long long now = 0;
    Handle last = 0;
    std::map<Handle, Step> steps;
};

} // namespace ostrevan::testing
