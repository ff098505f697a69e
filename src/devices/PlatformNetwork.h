#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <chrono>

namespace ostrevan {

// The network probes: an HTTP request whose response is described, a host name lookup and the
// machine's interfaces. Every wait has its limit.
class PlatformNetwork
{
public:
    struct Limits
    {
        // The whole probe, from sending to the end of the body, redirects included.
        std::chrono::milliseconds httpProbe{30'000};
        std::chrono::milliseconds dnsLookup{10'000};
    };

    PlatformNetwork();
    explicit PlatformNetwork(Limits limits);

    // HEAD, or GET when asked: status, lower-case headers (repeats joined with ","), elapsed
    // time and, for GET, the body's length, counted as it streams and never held.
    QCoro::Task<Json> httpProbe(Json action) const;
    QCoro::Task<Json> dnsLookup(Json action) const;
    Json networkInterfaces() const;

private:
    Limits limits;
};

} // namespace ostrevan
