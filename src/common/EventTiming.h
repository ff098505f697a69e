#pragma once

#include <QEvent>

#include <cstdint>
#include <functional>

class QObject;

namespace ostrevan {

// How long the UI thread spent on each event that the event loop delivered (the outermost
// delivery; events sent from inside a handler count towards it). The application object reports
// them; the input diagnostics listen, to find the frames that took too long. The receiver may be
// gone by the time it is reported (a deferred delete): compare it, never use it.
using EventTimingObserver = std::function<void(QObject *receiver, QEvent::Type type,
                                               std::int64_t micros)>;

// One observer at a time; `owner` names who set it, so that only the owner clears it.
void setEventTimingObserver(const void *owner, EventTimingObserver observer);
void clearEventTimingObserver(const void *owner);
// Whether anyone listens; the application object skips measuring otherwise.
bool eventTimingObserved();
void reportEventTiming(QObject *receiver, QEvent::Type type, std::int64_t micros);

} // namespace ostrevan
