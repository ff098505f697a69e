#pragma once

#include "common/Json.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace ostrevan {

class AppState;

// The always-on log of the user's input and of slow frames: events are kept in memory, appended
// in batches to "input_diagnostics.jsonl" in the support directory (one compact JSON event a
// line) and the newest 300 are mirrored into the plugin data entry "inputDiagnostics".
//
// Toolkit-free: the window's scope (InputDiagnosticsScope) turns its events and measurements
// into the calls below. Everything runs on the UI thread.
class InputDiagnostics : public QObject
{
    Q_OBJECT

public:
    static constexpr std::size_t recentEventLimit = 300;
    static constexpr std::chrono::milliseconds defaultFlushDelay{750};
    // A log that has grown past this is started afresh at the next flush.
    static constexpr std::int64_t fileSizeLimit = 10 * 1024 * 1024;

    // A pointer event as the window saw it: position in the window's logical pixels.
    struct Pointer
    {
        std::int64_t id = 0;
        // "mouse", "touch", "stylus", "invertedStylus", "trackpad" or "unknown".
        std::string kind = "unknown";
        double x = 0;
        double y = 0;
        int buttons = 0;
    };

    explicit InputDiagnostics(AppState &appState,
                              std::chrono::milliseconds flushDelay = defaultFlushDelay,
                              QObject *parent = nullptr);
    // Flushes what is pending.
    ~InputDiagnostics() override;

    // Resolves the log file and records "diagnostics.start".
    void start();
    // Cancels the pending flush and writes what is pending now. Later events are not recorded.
    void dispose();

    // "pointer.down", "pointer.up", "pointer.cancel" or "pointer.signal". Stamps the last input.
    void recordPointerEvent(const std::string &type, const Pointer &pointer);
    // "key.down", "key.up", "key.repeat" or "key". `logicalKey` is null when the label is
    // empty or must not be logged (a password field has the focus).
    void handleKeyEvent(const std::string &type, const std::optional<std::string> &logicalKey,
                         bool synthesized);
    // What the log keeps of a key: "character" for a key that types text, so that nothing typed
    // (a token in a header value) can be read back from the log key by key; the key's name for
    // the others (Enter, Tab, Backspace, arrows, modifiers, function keys, shortcuts whose text
    // is a control character). None when the key has no name.
    static std::optional<std::string> loggedKeyLabel(const std::optional<std::string> &keyName,
                                                      const QString &typedText);
    // A frame's timings in microseconds; recorded as "frame.slow" when it took 120 ms or more
    // in all, or 80 ms or more to build or to paint.
    void handleFrameTimings(std::int64_t totalMicros, std::int64_t buildMicros,
                             std::int64_t rasterMicros);
    // {type, at (local time), the members in their order}.
    void recordDiagnosticEvent(const std::string &type, Json members = Json::object());
    // Appends the pending events to the file and refreshes the mirror; a failure is logged and
    // drops the batch.
    void flushDiagnostics();

    // The newest events, oldest first.
    const std::deque<Json> &recentEvents() const { return recent; }
    std::size_t pendingCount() const { return pending.size(); }
    // The pending flush; inactive when none is pending.
    const QTimer &flushTimer() const { return flushTimer_; }
    // The log file, or empty when it could not be resolved.
    const QString &filePath() const { return path; }

private:
    // The log's path in the support directory (created when missing), or empty with the reason
    // kept in `fileFailure`.
    void diagnosticsFile();

    AppState &appState;
    std::vector<Json> pending;
    std::deque<Json> recent;
    std::map<std::int64_t, std::int64_t> pointerDownAt;
    QTimer flushTimer_;
    QString path;
    std::string fileFailure;
    bool disposed = false;
};

} // namespace ostrevan
