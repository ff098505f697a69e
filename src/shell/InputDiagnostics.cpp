#include "shell/InputDiagnostics.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/GlobalInput.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"
#include "workspace/SupportDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace ostrevan {
namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::int64_t wholeMillis(std::int64_t micros)
{
    return micros / 1000;
}

} // namespace

InputDiagnostics::InputDiagnostics(AppState &appState, std::chrono::milliseconds flushDelay,
                                   QObject *parent)
    : QObject(parent), appState(appState)
{
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(flushDelay);
    connect(&flushTimer_, &QTimer::timeout, this, [this] { flushDiagnostics(); });
}

InputDiagnostics::~InputDiagnostics()
{
    dispose();
}

void InputDiagnostics::start()
{
    diagnosticsFile();
    recordDiagnosticEvent("diagnostics.start", {{"message", "App-local input diagnostics enabled"}});
}

void InputDiagnostics::dispose()
{
    if (disposed)
        return;
    flushTimer_.stop();
    flushDiagnostics();
    disposed = true;
}

void InputDiagnostics::diagnosticsFile()
{
    // The support directory itself, without the documents fallback of the state file.
    try {
        const QString directory = appSupportDirectory();
        if (directory.isEmpty())
            throw Failure("There is no support directory");
        if (!QDir().mkpath(directory))
            throw Failure("Cannot create the directory " + directory.toStdString());
        path = directory + QStringLiteral("/input_diagnostics.jsonl");
        // Earlier runs may have left the log readable by others.
        if (QFileInfo::exists(path))
            QFile::setPermissions(path, ownerOnly);
    } catch (const std::exception &error) {
        path.clear();
        fileFailure = failureText(error);
    }
}

void InputDiagnostics::recordDiagnosticEvent(const std::string &type, Json members)
{
    if (disposed)
        return;
    Json event = {{"type", type}, {"at", nowIsoLocal()}};
    for (auto &[key, value] : members.items())
        event[key] = std::move(value);
    pending.push_back(event);
    recent.push_back(std::move(event));
    while (recent.size() > recentEventLimit)
        recent.pop_front();
    // Not restarted by later events: a batch is written at most one delay after its first event.
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void InputDiagnostics::recordPointerEvent(const std::string &type, const Pointer &pointer)
{
    markGlobalInput();
    const std::int64_t now = epochMicros();
    std::optional<std::int64_t> heldMs;
    if (type == "pointer.down") {
        pointerDownAt[pointer.id] = now;
    } else if (type == "pointer.up" || type == "pointer.cancel") {
        if (auto down = pointerDownAt.find(pointer.id); down != pointerDownAt.end()) {
            heldMs = wholeMillis(now - down->second);
            pointerDownAt.erase(down);
        }
    }
    Json members = {{"pointer", pointer.id},
                    {"kind", pointer.kind},
                    {"x", std::lround(pointer.x)},
                    {"y", std::lround(pointer.y)},
                    {"buttons", pointer.buttons}};
    if (heldMs)
        members["heldMs"] = *heldMs;
    recordDiagnosticEvent(type, std::move(members));
}

void InputDiagnostics::handleKeyEvent(const std::string &type,
                                       const std::optional<std::string> &logicalKey,
                                       bool synthesized)
{
    const bool labelled = logicalKey && !logicalKey->empty();
    recordDiagnosticEvent(type, {{"logicalKey", labelled ? Json(*logicalKey) : Json()},
                                  {"physicalKey", nullptr},
                                  {"synthesized", synthesized}});
}

std::optional<std::string> InputDiagnostics::loggedKeyLabel(
    const std::optional<std::string> &keyName, const QString &typedText)
{
    // Enter, Tab, Backspace, Escape and Ctrl+letter bring control characters, which type no
    // text.
    const bool typesText = std::any_of(typedText.begin(), typedText.end(), [](QChar c) {
        return c.category() != QChar::Other_Control;
    });
    if (typesText)
        return "character";
    if (!keyName || keyName->empty())
        return std::nullopt;
    return keyName;
}

void InputDiagnostics::handleFrameTimings(std::int64_t totalMicros, std::int64_t buildMicros,
                                           std::int64_t rasterMicros)
{
    const std::int64_t totalMs = wholeMillis(totalMicros);
    const std::int64_t buildMs = wholeMillis(buildMicros);
    const std::int64_t rasterMs = wholeMillis(rasterMicros);
    if (totalMs < 120 && buildMs < 80 && rasterMs < 80)
        return;
    recordDiagnosticEvent("frame.slow",
                           {{"totalMs", totalMs}, {"buildMs", buildMs}, {"rasterMs", rasterMs}});
}

void InputDiagnostics::flushDiagnostics()
{
    if (pending.empty())
        return;
    std::vector<Json> batch = std::move(pending);
    pending.clear();
    try {
        if (path.isEmpty())
            throw Failure(fileFailure.empty() ? "The input diagnostics file is not available"
                                              : fileFailure);
        std::string lines;
        for (const Json &event : batch) {
            lines += dumpJson(event);
            lines += '\n';
        }
        QFile file(path);
        // A log that has outgrown its limit starts afresh rather than filling the disk.
        const bool afresh = file.exists() && file.size() >= fileSizeLimit;
        const QIODevice::OpenMode mode =
            QIODevice::WriteOnly | (afresh ? QIODevice::Truncate : QIODevice::Append);
        if (!file.open(mode, ownerOnly))
            throw Failure("Cannot open " + path.toStdString() + ": " +
                          file.errorString().toStdString());
        if (file.write(lines.data(), qint64(lines.size())) != qint64(lines.size()))
            throw Failure("Cannot write " + path.toStdString() + ": " +
                          file.errorString().toStdString());
        file.close();

        Json recentList = Json::array();
        for (const Json &event : recent)
            recentList.push_back(event);
        // No notification and no save: the mirror travels with the next save of the workspace.
        appState.pluginData[std::string(pluginDataKey::inputDiagnostics)] =
            Json{{"enabled", true},
                 {"path", path.toStdString()},
                 {"updatedAt", nowIsoLocal()},
                 {"recentEvents", std::move(recentList)}};
    } catch (const std::exception &error) {
        debugPrint("Input diagnostics flush failed: " + failureText(error));
    }
}

} // namespace ostrevan
