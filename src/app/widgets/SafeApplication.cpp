#include "app/widgets/SafeApplication.h"

#include "common/DebugLog.h"
#include "common/EventTiming.h"
#include "common/Failure.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

namespace ostrevan {

SafeApplication::SafeApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool SafeApplication::notify(QObject *receiver, QEvent *event)
{
    if (QThread::currentThread() != thread())
        return deliver(receiver, event);
    // Only the outermost delivery is timed: events sent from inside a handler are part of it.
    static int depth = 0;
    const bool timed = depth == 0 && eventTimingObserved();
    QElapsedTimer elapsed;
    if (timed)
        elapsed.start();
    const QEvent::Type type = event->type();
    ++depth;
    const bool handled = deliver(receiver, event);
    --depth;
    if (timed)
        reportEventTiming(receiver, type, elapsed.nsecsElapsed() / 1000);
    return handled;
}

bool SafeApplication::deliver(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        reportUncaught(receiver, event, failureText(error));
    } catch (...) {
        reportUncaught(receiver, event, "Unknown error");
    }
    return false;
}

void SafeApplication::reportUncaught(const QObject *receiver, const QEvent *event,
                                     const std::string &error)
{
    const std::string name = receiver ? receiver->metaObject()->className() : "none";
    debugPrint("UNCAUGHT ERROR receiver=" + name +
               " event=" + std::to_string(event ? int(event->type()) : 0) + " error=" + error);
}

} // namespace ostrevan
