#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

class QPointerEvent;

namespace ostrevan {

class AppState;
class InputDiagnostics;

// The outermost layer of the window's content, where the input diagnostics watch the input.
// Pointer presses, releases, cancellations and scrolls and every key event are seen as they
// reach a window, before any widget (an application-wide event filter that never consumes
// anything). Widgets report no frame timings, so frames are measured here: the longest paint
// and the longest other event handler between two ticks of a 16 ms heartbeat, and how late the
// tick came (the application object times the handlers; see EventTiming.h). The heartbeat runs
// only while events arrive.
class InputDiagnosticsScope : public QWidget
{
    Q_OBJECT

public:
    InputDiagnosticsScope(AppState &appState, QWidget *child, QWidget *parent = nullptr);
    ~InputDiagnosticsScope() override;

    AppState &appState;
    InputDiagnostics &diagnostics() { return *core; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void recordPointerEvent(QPointerEvent *event);
    void handleKeyEvent(QEvent *event);
    void eventHandled(QObject *receiver, QEvent::Type type, std::int64_t micros);
    void heartbeatTick();

    std::unique_ptr<InputDiagnostics> core;
    QTimer heartbeat;
    QElapsedTimer monotonic;
    // The frame in progress: when it started (monotonic nanoseconds) and its longest handlers.
    bool frameOpen = false;
    std::int64_t frameStartNanos = 0;
    std::int64_t longestBuildMicros = 0;
    std::int64_t longestRasterMicros = 0;
    bool eventsSinceTick = false;
    int idleTicks = 0;
};

} // namespace ostrevan
