#pragma once

#include "common/Failure.h"

#include <memory>

namespace ostrevan {

// Whether the plugin host is still there for work that waited. Every part of the host shares
// one of these; a coroutine holds it (not the part) across its waits, so it can still ask after
// the host has been disposed or destroyed.
class PluginHostLifetime
{
public:
    bool disposed() const { return disposedFlag; }
    // The host's destructor has begun: no part of it may be touched any more.
    bool destroyed() const { return destroyedFlag; }
    bool live() const { return !disposedFlag && !destroyedFlag; }

    void markDisposed() { disposedFlag = true; }
    void markDestroyed() { destroyedFlag = true; }

    // Throws when the host was destroyed or disposed while the caller waited.
    void _ensureLive() const
    {
        if (!live())
            throw Failure("The plugin host has been shut down");
    }

private:
    bool disposedFlag = false;
    bool destroyedFlag = false;
};

using PluginHostLife = std::shared_ptr<const PluginHostLifetime>;

} // namespace ostrevan
