#pragma once

#include "common/Json.h"
#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginHostSeams.h"
#include "workspace/ApiResponse.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

class AppDefinitionBuilder;
class AppState;
class PluginActivity;
class PluginStore;

// The send of the active request and of stored requests, and the deferred change notification
// of the workspace.
class SendPipeline : public QObject
{
    Q_OBJECT

public:
    SendPipeline(PluginHostLife lifetime, PluginHostSeams &seams, AppState &appState,
                 const PluginStore &store, AppDefinitionBuilder &appDefinition,
                 const PluginActivity &activity);

    // See PluginManager for these three.
    void startActiveRequestSend();
    QCoro::Task<> sendActiveRequest();
    QCoro::Task<std::optional<ApiResponse>> sendRequestById(std::string id);

    // The send of the active request is running.
    bool isSending() const { return activeSend != nullptr; }

    // The follow-up command that a send command names in `afterSendCommand`, `postSendCommand`
    // or `responseCommand` of its context (else of its payload), trimmed; none when there is none.
    static std::optional<std::string> afterSendCommandFromContext(const Json &context);
    // `context` for the follow-up command: its payload with `response`, `statusCode` and
    // `headers` of the last response, plus `response` (the response map) and `responseBody`.
    Json responseCommandContext(const Json &context) const;
    // Tells the listeners of the workspace now; or, deferred, after 220 ms (700 ms, and again,
    // while a UI robot run goes on). An immediate notification cancels a deferred one.
    void notifyAppState(bool deferDuringUiRobot = false);

    // Stops the deferred notification.
    void dispose();

private:
    // The send itself; only sendActiveRequest starts it.
    QCoro::Task<> sendActiveRequestInternal();
    // The 5 ms start timer's send, which nobody awaits: its failure goes to the log.
    QCoro::Task<> sendFromStartTimer();
    // The response merge: every plugin data map entry with a `response` member takes the body.
    // `body` is read before the merge first pauses, and not after.
    QCoro::Task<> mergeResponseIntoPluginData(const std::string &body, PluginHostLife life);
    // The send's pause that lets the window draw; throws once the host has shut down.
    static QCoro::Task<> pauseForWindow(PluginHostLife life);
    // A pause of a millisecond between two long steps, short of the window's pause but a timer
    // still, so that input and timers get their turn; throws once the host has shut down.
    static QCoro::Task<> yieldForWindow(PluginHostLife life);
    // The end of a send's state changes: save started, listeners told, a rebuild asked for.
    void finishSendStateChange();
    // Its second half: listeners told, a rebuild asked for.
    void notifyAfterSendStateChange();

    PluginHostLife lifetime;
    PluginHostSeams &seams;
    AppState &appState;
    const PluginStore &store;
    AppDefinitionBuilder &appDefinition;
    const PluginActivity &activity;

    // The running send of the active request; joiners wait for `finished`.
    struct ActiveSend
    {
        QFuture<void> finished;
        std::exception_ptr failure;
    };
    std::shared_ptr<ActiveSend> activeSend;
    bool sendStartQueued = false;
    QTimer sendStartTimer;
    QTimer appStateNotifyTimer;
};

} // namespace ostrevan
