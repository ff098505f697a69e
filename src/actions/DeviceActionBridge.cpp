#include "actions/DeviceActionBridge.h"

#include "actions/DeviceServices.h"
#include "common/Clock.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "devices/BoundedWait.h"
#include "devices/DeviceValues.h"
#include "devices/PlatformBridgeService.h"
#include "platform/FilePicker.h"
#include "workspace/AppState.h"

#include <QString>

#include <algorithm>
#include <array>
#include <string_view>

namespace ostrevan {
namespace {

// The failure of an action whose renderer went away while it ran. Never answered with a result
// of its own: nothing is written for a view that is gone.
class RendererClosed : public Failure
{
public:
    using Failure::Failure;
};

// The member as text when present, not null and not blank.
std::optional<std::string> nonBlankText(const Json &action, std::string_view key)
{
    const Json &value = deviceValues::field(action, key);
    if (value.is_null())
        return std::nullopt;
    std::string text = deviceValues::textValue(value);
    if (trimmedText(text).empty())
        return std::nullopt;
    return text;
}

// The status text of a platform or Bluetooth result: "<group> <operation> completed." or
// "<group> <operation> failed: <error>".
std::string statusText(const std::string &group, const Json &result)
{
    const Json &operationValue = deviceValues::field(result, "operation");
    const std::string operation =
        operationValue.is_null() ? "operation" : deviceValues::textValue(operationValue);
    if (deviceValues::field(result, "ok") == Json(true))
        return group + " " + operation + " completed.";
    const Json &errorValue = deviceValues::field(result, "error");
    const std::string error =
        errorValue.is_null() ? "unknown error" : deviceValues::textValue(errorValue);
    return group + " " + operation + " failed: " + error;
}

Json platformTimeoutResult(const std::string &operation)
{
    Json result = Json::object();
    result["ok"] = false;
    result["operation"] = operation;
    result["error"] = DeviceActionBridge::platformTimeoutText;
    result["updatedAt"] = nowIsoLocal();
    return result;
}

QCoro::Task<Json> answered(Json result)
{
    co_return result;
}

Json unsupportedBluetoothResult(const std::string &operation)
{
    Json result = Json::object();
    result["ok"] = false;
    result["operation"] = operation;
    result["error"] = "Unsupported Bluetooth operation: " + operation;
    result["updatedAt"] = nowIsoLocal();
    return result;
}

// The value a Bluetooth write sends: the action's `value` when it has that key (null included),
// otherwise those of `bytes`, `hex`, `base64` and `text` it has, in that order.
Json bluetoothWriteValue(const Json &action)
{
    if (const Json *value = findMember(action, "value"))
        return *value;
    Json value = Json::object();
    for (const char *key : {"bytes", "hex", "base64", "text"}) {
        if (const Json *member = findMember(action, key))
            value[key] = *member;
    }
    return value;
}

// Starts the Bluetooth operation the name selects, with its arguments from the action; an
// unknown name is answered without reaching the service.
QCoro::Task<Json> startBluetoothOperation(DeviceServices &services, const std::string &operation,
                                          const Json &action)
{
    using namespace deviceValues;
    if (operation == "requestPermissions" || operation == "permissions")
        return services.requestBluetoothPermissions(
            isTrueMember(action, "withAndroidFineLocation"));
    if (operation == "status")
        return services.bluetoothStatus();
    if (operation == "scan") {
        const Json &prefixes = field(action, "namePrefixes");
        return services.scanBluetooth(
            stringList(prefixes.is_null() ? field(action, "namePrefix") : prefixes),
            stringListField(action, "services"), intField(action, "timeoutSeconds", 8));
    }
    if (operation == "stopScan")
        return services.stopBluetoothScan();
    if (operation == "connect")
        return services.connectBluetooth(textField(action, "deviceId"));
    if (operation == "disconnect")
        return services.disconnectBluetooth(textField(action, "deviceId"));
    if (operation == "discoverServices" || operation == "services")
        return services.discoverBluetoothServices(textField(action, "deviceId"));
    if (operation == "read")
        return services.readBluetooth(textField(action, "deviceId"), textField(action, "service"),
                                      textField(action, "characteristic"));
    if (operation == "write")
        return services.writeBluetooth(textField(action, "deviceId"), textField(action, "service"),
                                       textField(action, "characteristic"),
                                       bluetoothWriteValue(action),
                                       isTrueMember(action, "withoutResponse"));
    return answered(unsupportedBluetoothResult(operation));
}

// A media operation's failure: {ok: false, the operation's own fields, error, updatedAt}.
Json failedMediaResult(const Json &fields, const std::string &error)
{
    Json result = Json::object();
    result["ok"] = false;
    for (const auto &[key, value] : fields.items())
        result[key] = value;
    result["error"] = error;
    result["updatedAt"] = nowIsoLocal();
    return result;
}

// The last component of a proposed file name, whichever separator it uses.
std::string lastPathComponent(const std::string &name)
{
    const std::size_t slash = name.find_last_of("/\\");
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    return last == "." || last == ".." ? std::string() : last;
}

} // namespace

DeviceActionBridge::DeviceActionBridge(Renderer renderer, DeviceServices &services,
                                       QueueTimers &timers)
    : renderer(std::move(renderer)), services(services), timers(timers)
{}

void DeviceActionBridge::ensureOpen(const Guard &guard)
{
    if (!guard || (guard->renderer.isDisposed && guard->renderer.isDisposed()))
        throw RendererClosed(rendererClosedText);
}

bool DeviceActionBridge::waitsWithoutLimit(const std::string &operation)
{
    static constexpr std::array<std::string_view, 11> names = {
        "pickFile",  "file.pick",        "pickDirectory", "directory.pick",
        "processRun", "process.run",     "windowsSnapshot", "windows.snapshot",
        "windows.api", "httpProbe",      "http"};
    return std::find(names.begin(), names.end(), operation) != names.end();
}

Json DeviceActionBridge::pluginDataMap(const std::string &pluginId) const
{
    const Json *entry = findMember(renderer.appState.pluginData, pluginId);
    return entry && entry->is_object() ? *entry : Json::object();
}

// --- Platform ------------------------------------------------------------------------------

QCoro::Task<> DeviceActionBridge::runPlatformAction(Json action)
{
    const std::string operation = PlatformBridgeService::operationName(action);
    const std::string pluginId =
        nonBlankText(action, "pluginId").value_or("platform-apis-test-plugin");
    const std::string resultKey = nonBlankText(action, "resultKey").value_or(operation);
    const Guard guard(this);
    QCoro::Task<Json> run = services.runPlatformOperation(std::move(action));
    Json result;
    if (waitsWithoutLimit(operation)) {
        result = co_await run;
    } else {
        bool timedOut = false;
        try {
            QCoro::Task<Json> bounded =
                boundedWait<Json>(timers, platformTimeLimit, std::move(run), platformTimeoutText);
            result = co_await bounded;
        } catch (const BoundedWaitTimeout &) {
            timedOut = true;
        }
        // The operation goes on; whatever it answers later is dropped.
        if (timedOut)
            result = platformTimeoutResult(operation);
    }
    ensureOpen(guard);
    writePlatformResult(pluginId, result, resultKey);
}

void DeviceActionBridge::writePlatformResult(const std::string &pluginId, const Json &result,
                                             const std::string &resultKey)
{
    Json entry = pluginDataMap(pluginId);
    entry[resultKey] = result;
    entry["platformStatus"] = statusText("Platform", result);
    entry["lastPlatformResult"] = result;
    entry["updatedAt"] = nowIsoLocal();
    AppState &appState = renderer.appState;
    appState.setPluginData(pluginId, std::move(entry), false);
    appState.notifyListeners();
    // Not waited for: a failing save does not fail the action.
    appState.startSave();
    renderer.rebuildRuntimeUi();
}

// --- Bluetooth -----------------------------------------------------------------------------

QCoro::Task<> DeviceActionBridge::runBluetoothAction(Json action)
{
    std::string operation = "unknown";
    for (const char *key : {"operation", "method", "name", "command"}) {
        if (std::optional<std::string> name = nonBlankText(action, key)) {
            operation = *name;
            break;
        }
    }
    const std::string pluginId = nonBlankText(action, "pluginId").value_or("bluetooth-test-plugin");
    const std::string resultKey = nonBlankText(action, "resultKey").value_or("bluetooth");
    const Guard guard(this);
    // The permission request may fail; that failure reaches the caller and nothing is written.
    QCoro::Task<Json> call = startBluetoothOperation(services, operation, action);
    Json result = co_await call;
    ensureOpen(guard);
    QCoro::Task<> write = writeBluetoothResult(pluginId, std::move(result), resultKey);
    co_await write;
}

QCoro::Task<> DeviceActionBridge::writeBluetoothResult(std::string pluginId, Json result,
                                                       std::string resultKey)
{
    Json entry = pluginDataMap(pluginId);
    entry[resultKey] = result;
    entry["bluetoothStatus"] = statusText("Bluetooth", result);
    entry["lastBluetoothResult"] = std::move(result);
    entry["updatedAt"] = nowIsoLocal();
    QCoro::Task<> store = storeEntry(std::move(pluginId), std::move(entry));
    co_await store;
}

QCoro::Task<> DeviceActionBridge::storeEntry(std::string pluginId, Json entry)
{
    AppState &appState = renderer.appState;
    appState.setPluginData(pluginId, std::move(entry));
    const Guard guard(this);
    QCoro::Task<> save = appState.save();
    co_await save;
    appState.notifyListeners();
    if (guard && !(guard->renderer.isDisposed && guard->renderer.isDisposed()))
        guard->renderer.rebuildRuntimeUi();
}

// --- Media ---------------------------------------------------------------------------------

QCoro::Task<> DeviceActionBridge::writeMediaResult(std::string pluginId, Json result,
                                                   std::string resultKey,
                                                   std::optional<std::string> status)
{
    Json entry = pluginDataMap(pluginId);
    if (status)
        entry["voiceStatus"] = *status;
    if (const Json *recording = findMember(result, "recording"))
        entry["nativeRecording"] = *recording == Json(true);
    if (const Json *path = findMember(result, "path"))
        entry["recordingPath"] = *path;
    if (const Json *error = findMember(result, "error"))
        entry["recordingError"] = *error;
    entry[resultKey] = std::move(result);
    entry["updatedAt"] = nowIsoLocal();
    QCoro::Task<> store = storeEntry(std::move(pluginId), std::move(entry));
    co_await store;
}

QCoro::Task<> DeviceActionBridge::requestMicrophonePermissionAction(Json action)
{
    const std::string pluginId =
        nonBlankText(action, "pluginId").value_or("voice-workflow-recorder");
    const std::string resultKey =
        nonBlankText(action, "resultKey").value_or("microphonePermission");
    const Guard guard(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> call = services.requestMicrophonePermission();
        Json result = co_await call;
        ensureOpen(guard);
        const std::optional<std::string> status =
            std::string(lenientFlag(result, "ok") ? "Microphone permission granted."
                                                  : "Microphone permission denied.");
        QCoro::Task<> write = writeMediaResult(pluginId, std::move(result), resultKey, status);
        co_await write;
        co_return;
    } catch (const RendererClosed &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    ensureOpen(guard);
    Json result = failedMediaResult(Json{{"kind", "microphone"}}, failureText(failure));
    const std::optional<std::string> status =
        "Microphone permission failed: " + failureText(failure);
    QCoro::Task<> write = writeMediaResult(pluginId, std::move(result), resultKey, status);
    co_await write;
}

QCoro::Task<> DeviceActionBridge::requestCameraPermissionAction(Json action)
{
    const std::string pluginId = nonBlankText(action, "pluginId").value_or("camera-preview-plugin");
    const std::string resultKey = nonBlankText(action, "resultKey").value_or("cameraPermission");
    const bool audio = isTrueMember(action, "audio") || isTrueMember(action, "microphone");
    DeviceServices &media = services;
    const Guard guard(this);
    // Made before the co_awaits: GCC 12 destroys temporaries inside one twice.
    const std::optional<std::string> noStatus;
    // The probe never outlives the action, also when the write fails or the view is gone.
    std::exception_ptr writeFailure;
    try {
        std::exception_ptr failure;
        try {
            QCoro::Task<Json> call = media.requestCameraPermission(audio);
            Json result = co_await call;
            ensureOpen(guard);
            QCoro::Task<> write = writeMediaResult(pluginId, std::move(result), resultKey, noStatus);
            co_await write;
        } catch (const RendererClosed &) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            ensureOpen(guard);
            Json result = failedMediaResult(
                Json{{"kind", "camera"}, {"permission", "denied_or_unavailable"}},
                failureText(failure));
            QCoro::Task<> write = writeMediaResult(pluginId, std::move(result), resultKey, noStatus);
            co_await write;
        }
    } catch (...) {
        writeFailure = std::current_exception();
    }
    media.stopCameraPermissionProbe();
    if (writeFailure)
        std::rethrow_exception(writeFailure);
}

QCoro::Task<> DeviceActionBridge::startAudioRecordingAction(Json action)
{
    const std::string pluginId =
        nonBlankText(action, "pluginId").value_or("voice-workflow-recorder");
    const std::string resultKey = nonBlankText(action, "resultKey").value_or("audioRecording");
    const Guard guard(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> call = services.startAudioRecording();
        Json result = co_await call;
        ensureOpen(guard);
        const std::string message = trimmedText(lenientText(result, "message"));
        const std::optional<std::string> status =
            lenientFlag(result, "ok") ? "Microphone recording..."
            : !message.empty()        ? lenientText(result, "message")
                                      : "Microphone recording failed.";
        QCoro::Task<> write = writeMediaResult(pluginId, std::move(result), resultKey, status);
        co_await write;
        co_return;
    } catch (const RendererClosed &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    ensureOpen(guard);
    Json result = failedMediaResult(Json{{"recording", false}}, failureText(failure));
    const std::optional<std::string> status =
        "Microphone recording failed: " + failureText(failure);
    QCoro::Task<> write = writeMediaResult(pluginId, std::move(result), resultKey, status);
    co_await write;
}

QCoro::Task<> DeviceActionBridge::stopAudioRecordingAction(Json action)
{
    const std::string pluginId =
        nonBlankText(action, "pluginId").value_or("voice-workflow-recorder");
    const std::string resultKey = nonBlankText(action, "resultKey").value_or("audioRecording");
    const Guard guard(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> call = services.stopAudioRecording();
        Json result = co_await call;
        ensureOpen(guard);
        const std::string message = trimmedText(lenientText(result, "message"));
        const std::optional<std::string> status =
            lenientFlag(result, "ok") ? "Microphone recording stopped."
            : !message.empty()        ? lenientText(result, "message")
                                      : "No microphone recording active.";
        Json transcription;
        const Json *audio = findMember(result, "audioBase64");
        if (isTrueMember(action, "transcribe") && audio && !audio->is_null()) {
            transcription = action;
            transcription["pluginId"] = pluginId;
            transcription["audioBase64"] = *audio;
            for (const char *key : {"mimeType", "filename"}) {
                const Json *value = findMember(result, key);
                transcription[key] = value ? *value : Json();
            }
        }
        QCoro::Task<> write = writeMediaResult(pluginId, std::move(result), resultKey, status);
        co_await write;
        if (!transcription.is_null()) {
            ensureOpen(guard);
            QCoro::Task<> transcribe = transcribePluginAudioAction(std::move(transcription));
            co_await transcribe;
        }
        co_return;
    } catch (const RendererClosed &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    ensureOpen(guard);
    Json result = failedMediaResult(Json{{"recording", false}}, failureText(failure));
    const std::optional<std::string> status =
        "Could not stop microphone recording: " + failureText(failure);
    QCoro::Task<> write = writeMediaResult(pluginId, std::move(result), resultKey, status);
    co_await write;
}

QCoro::Task<> DeviceActionBridge::startNativeVoiceRecordingAction(Json action)
{
    if (!nonBlankText(action, "resultKey"))
        action["resultKey"] = "nativeVoiceRecording";
    QCoro::Task<> start = startAudioRecordingAction(std::move(action));
    co_await start;
}

QCoro::Task<> DeviceActionBridge::stopNativeVoiceRecordingAction(Json action)
{
    if (!nonBlankText(action, "resultKey"))
        action["resultKey"] = "nativeVoiceRecording";
    if (deviceValues::field(action, "transcribe").is_null())
        action["transcribe"] = true;
    QCoro::Task<> stop = stopAudioRecordingAction(std::move(action));
    co_await stop;
}

QCoro::Task<> DeviceActionBridge::transcribePluginAudioAction(Json action)
{
    if (!renderer.transcribe)
        throw Failure("openai.transcribeAudio has no AI service in this view.");
    QCoro::Task<> transcribe = renderer.transcribe(std::move(action));
    co_await transcribe;
}

// --- Saving a text file ---------------------------------------------------------------------

DeviceActionBridge::SaveRequest DeviceActionBridge::saveRequestFor(const Json &action)
{
    constexpr const char *defaultName = "ostrevan-export.json";
    SaveRequest request;
    const Json &fileName = deviceValues::field(action, "fileName");
    const Json &name = fileName.is_null() ? deviceValues::field(action, "name") : fileName;
    // Only a name is proposed: the plugin does not choose the folder, the user does.
    request.fileName = lastPathComponent(trimmedText(deviceValues::textValue(name)));
    if (trimmedText(request.fileName).empty())
        request.fileName = defaultName;

    for (const char *key : {"text", "content", "data"}) {
        const Json *value = findMember(action, key);
        if (!value || value->is_null())
            continue;
        request.text = value->is_string() ? value->get<std::string>() : dumpJson(*value);
        break;
    }

    if (const Json *extensions = findMember(action, "allowedExtensions");
        extensions && extensions->is_array()) {
        for (const Json &item : *extensions) {
            if (!item.is_string())
                throw Failure("saveTextFile allowedExtensions must hold only texts, not " +
                              jsonTypeName(item) + ".");
            std::string extension = trimmedText(item.get<std::string>());
            if (!extension.empty() && extension.front() == '.')
                extension.erase(extension.begin());
            if (!trimmedText(extension).empty())
                request.extensions.push_back(extension);
        }
    }
    request.title = nonBlankText(action, "dialogTitle").value_or("Save file");
    return request;
}

QCoro::Task<> DeviceActionBridge::saveTextFileFromPluginAction(Json action)
{
    const SaveRequest request = saveRequestFor(action);
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No file picker is available to save \"" + request.fileName + "\"");
    const Guard guard(this);
    QCoro::Task<std::optional<std::string>> pick =
        picker->pickSaveFile(request.title, request.fileName, request.extensions);
    const std::optional<std::string> path = co_await pick;
    if (!path || trimmedText(*path).empty())
        co_return;
    // The user chose where: the file is written even when the view has closed meanwhile.
    replaceFileContent(QString::fromStdString(*path), request.text);
    if (guard && !(guard->renderer.isDisposed && guard->renderer.isDisposed()) &&
        guard->renderer.showTransientMessage)
        guard->renderer.showTransientMessage("Saved " + request.fileName, std::chrono::seconds(4));
}

} // namespace ostrevan
