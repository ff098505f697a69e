#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ostrevan {

// The one-shot delayed steps of a renderer's element states (an expander mounting its children,
// the next batch of a long child list). Tests put a hand-driven implementation in its place.
class RuntimeTimers
{
public:
    using Handle = std::uint64_t;

    virtual ~RuntimeTimers() = default;
    // Runs `step` once after `millis` milliseconds, on the UI thread, unless cancelled first.
    virtual Handle start(int millis, std::function<void()> step) = 0;
    // Drops a step that has not run; an unknown or finished handle is ignored.
    virtual void cancel(Handle handle) = 0;
};

// Timers of the event loop.
std::unique_ptr<RuntimeTimers> makeEventLoopTimers();

} // namespace ostrevan
