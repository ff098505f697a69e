#include "common/EventTiming.h"

namespace ostrevan {
namespace {

struct Registration
{
    const void *owner = nullptr;
    EventTimingObserver observer;
};

// Touched only on the UI thread.
Registration &registration()
{
    static Registration current;
    return current;
}

} // namespace

void setEventTimingObserver(const void *owner, EventTimingObserver observer)
{
    registration() = Registration{owner, std::move(observer)};
}

void clearEventTimingObserver(const void *owner)
{
    if (registration().owner == owner)
        registration() = Registration{};
}

bool eventTimingObserved()
{
    return bool(registration().observer);
}

void reportEventTiming(QObject *receiver, QEvent::Type type, std::int64_t micros)
{
    // A copy: the observer may replace itself.
    if (const EventTimingObserver observer = registration().observer)
        observer(receiver, type, micros);
}

} // namespace ostrevan
