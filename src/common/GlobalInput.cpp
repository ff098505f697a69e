#include "common/GlobalInput.h"

#include "common/Clock.h"

#include <atomic>

namespace ostrevan {
namespace {

std::atomic<std::int64_t> lastGlobalInputAtMicros{0};

} // namespace

std::int64_t _lastGlobalInputAt()
{
    return lastGlobalInputAtMicros.load(std::memory_order_relaxed);
}

void _markGlobalInput()
{
    _setLastGlobalInputAt(epochMicros());
}

void _setLastGlobalInputAt(std::int64_t micros)
{
    lastGlobalInputAtMicros.store(micros, std::memory_order_relaxed);
}

} // namespace ostrevan
