#include "common/GlobalInput.h"

#include "common/Clock.h"

#include <atomic>

namespace ostrevan {
namespace {

std::atomic<std::int64_t> lastGlobalInputAtMicros{0};

} // namespace

std::int64_t lastGlobalInputAt()
{
    return lastGlobalInputAtMicros.load(std::memory_order_relaxed);
}

void markGlobalInput()
{
    setLastGlobalInputAt(epochMicros());
}

void setLastGlobalInputAt(std::int64_t micros)
{
    lastGlobalInputAtMicros.store(micros, std::memory_order_relaxed);
}

} // namespace ostrevan
