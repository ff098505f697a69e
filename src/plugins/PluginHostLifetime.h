#pragma once

#include "common/Failure.h"

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace ostrevan {

class PluginCommandWorker;
class PluginHostPauses;

// Whether the plugin host is still there for work that waited. Every part of the host shares
// one of these; a coroutine holds it (not the part) across its waits, so it can still ask after
// the host has been disposed or destroyed.
//
// The host's own pauses (a yield between two plugins, the send pipeline's breath for the
// window) are recorded here: when the host is disposed or destroyed, every recorded pause ends
// at once, so the work that waited asks `live()`, unwinds and frees its frames, instead of
// staying suspended for ever when the event loop does not run again.
class PluginHostLifetime
{
public:
    PluginHostLifetime();
    ~PluginHostLifetime();
    PluginHostLifetime(const PluginHostLifetime &) = delete;
    PluginHostLifetime &operator=(const PluginHostLifetime &) = delete;

    bool disposed() const { return disposedFlag; }
    // The host's destructor has begun: no part of it may be touched any more.
    bool destroyed() const { return destroyedFlag; }
    bool live() const { return !disposedFlag && !destroyedFlag; }

    // Both end every pause still waiting; call them once the host's parts are stopped.
    void markDisposed();
    void markDestroyed();

    // Throws when the host was destroyed or disposed while the caller waited.
    void ensureLive() const
    {
        if (!live())
            throw Failure("The plugin host has been shut down");
    }

    // `co_await life->pause(d)`: resumes after `d` on the event loop, or at once when the host
    // goes (or is already gone). The caller checks `live()` afterwards. The awaiter holds no
    // resources of its own, only the lifetime's address.
    struct Pause
    {
        const PluginHostLifetime *life;
        std::chrono::milliseconds delay;
        bool await_ready() const noexcept { return !life->live(); }
        void await_suspend(std::coroutine_handle<> waiting) const;
        void await_resume() const noexcept {}
    };
    Pause pause(std::chrono::milliseconds delay) const { return Pause{this, delay}; }

    // The worker that runs this host's scripts when it has one of its own; null: the
    // process-wide evaluator of the current script mode.
    PluginCommandWorker *scriptWorker() const { return ownWorker.get(); }
    void setScriptWorker(std::shared_ptr<PluginCommandWorker> worker)
    {
        ownWorker = std::move(worker);
    }

private:
    bool disposedFlag = false;
    bool destroyedFlag = false;
    // Shared with the timers of the pauses, which may fire after the lifetime is gone.
    std::shared_ptr<PluginHostPauses> pauses;
    // Held by every coroutine that holds the lifetime, so a script still waiting for its reply
    // keeps the worker it was sent to.
    std::shared_ptr<PluginCommandWorker> ownWorker;
};

using PluginHostLife = std::shared_ptr<const PluginHostLifetime>;

} // namespace ostrevan
