#include "common/Ids.h"

#include "common/Clock.h"

#include <algorithm>
#include <cstdint>

namespace ostrevan {
namespace {

// Only the UI thread makes ids.
std::string nextAfter(std::int64_t &last, std::int64_t now)
{
    last = std::max(now, last + 1);
    return std::to_string(last);
}

std::int64_t lastMillisecondId = 0;
std::int64_t lastMicrosecondId = 0;

} // namespace

std::string newMillisecondId()
{
    return nextAfter(lastMillisecondId, epochMillis());
}

std::string newMicrosecondId()
{
    return nextAfter(lastMicrosecondId, epochMicros());
}

} // namespace ostrevan
