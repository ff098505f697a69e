#include "app/widgets/SafeApplication.h"

#include "common/DebugLog.h"
#include "common/Failure.h"

#include <QEvent>

namespace ostrevan {

SafeApplication::SafeApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool SafeApplication::notify(QObject *receiver, QEvent *event)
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
