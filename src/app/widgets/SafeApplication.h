#pragma once

#include <QApplication>

namespace ostrevan {

// The application object with the last safety net: an exception that reaches the event loop
// from any event handler, slot or timer is logged and dropped, and the window stays alive. It
// also times each event the loop delivers on the UI thread when someone listens (EventTiming.h).
class SafeApplication : public QApplication
{
    Q_OBJECT

public:
    SafeApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Logs an exception that reached the event loop ("UNCAUGHT ERROR ...").
    static void reportUncaught(const QObject *receiver, const QEvent *event,
                               const std::string &error);

private:
    bool deliver(QObject *receiver, QEvent *event);
};

} // namespace ostrevan
