#pragma once

#include <QCoroTask>
#include <QObject>

#include <optional>
#include <string>

namespace ostrevan {

// A text result that the plugin command worker completes later, on the UI thread: a request's
// reply, or the end of a start. Waiters hold it by shared pointer while they wait.
class PendingPluginResult : public QObject
{
    Q_OBJECT

public:
    bool isComplete() const { return completed; }
    // The first completion wins; later ones are ignored.
    void complete(std::string value);
    void fail(std::string message);

    // The value once complete; throws Failure with the message when it failed. Waiters resume
    // from the event loop, never inside complete() or fail().
    QCoro::Task<std::string> result();

Q_SIGNALS:
    void settled();

private:
    bool completed = false;
    std::string value;
    std::optional<std::string> failure;
};

} // namespace ostrevan
