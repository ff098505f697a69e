#include "actions/PluginDeviceServices.h"

#include "common/Clock.h"
#include "common/Failure.h"
#include "devices/HardwareMediaService.h"
#include "common/FileWrites.h"
#include "common/Text.h"
#include "devices/PlatformBridgeService.h"
#include "platform/FilePicker.h"
#include "runtime/RuntimeText.h"

#include <QFileInfo>

namespace ostrevan {
namespace {

// The trimmed text of the first of `keys` that is not blank.
std::string firstText(const Json &action, std::initializer_list<const char *> keys,
                      std::string fallback)
{
    for (const char *key : keys) {
        std::string text = trimmedText(lenientText(action, key));
        if (!text.empty())
            return text;
    }
    return fallback;
}

} // namespace

StandInDeviceServices::StandInDeviceServices(ResultWriter writeResult,
                                             TransientMessage showTransientMessage,
                                             Transcriber transcribe)
    : writeResult(std::move(writeResult)), showTransientMessage(std::move(showTransientMessage)),
      transcribe(std::move(transcribe))
{}

namespace {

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

} // namespace

QCoro::Task<> StandInDeviceServices::writeUnavailable(const Json &action,
                                                       std::string defaultPluginId,
                                                       std::string defaultResultKey,
                                                       std::string what, std::string status)
{
    const std::string pluginId = firstText(action, {"pluginId"}, std::move(defaultPluginId));
    const std::string resultKey = firstText(action, {"resultKey"}, std::move(defaultResultKey));
    Json result{{"ok", false}, {"error", what + " is not available yet"}};
    if (!status.empty())
        result["status"] = status + result["error"].get<std::string>();
    // Built outside the co_await: GCC 12 miscompiles braced lists inside one.
    Json patch = Json::object();
    patch[resultKey] = std::move(result);
    co_await writeResult(pluginId, std::move(patch));
}

QCoro::Task<> StandInDeviceServices::runPlatformAction(Json action)
{
    const std::string operation = PlatformBridgeService::operationName(action);
    const std::string pluginId = firstText(action, {"pluginId"}, "platform-apis-test-plugin");
    const std::string resultKey = firstText(action, {"resultKey"}, operation);
    // The writer may be gone when the operation answers; what runs afterwards is held here.
    const ResultWriter write = writeResult;
    Json result = co_await PlatformBridgeService::instance().run(std::move(action));
    const bool ok = result.is_object() && result.value("ok", false);
    Json patch = Json::object();
    patch[resultKey] = result;
    patch["platformStatus"] =
        ok ? "Platform " + operation + " completed."
           : "Platform " + operation + " failed: " + lenientText(result, "error");
    patch["lastPlatformResult"] = std::move(result);
    patch["updatedAt"] = nowIsoLocal();
    co_await write(pluginId, std::move(patch));
}

QCoro::Task<> StandInDeviceServices::runBluetoothAction(Json action)
{
    co_await writeUnavailable(action, "bluetooth-test-plugin", "bluetooth", "Bluetooth LE");
}

QCoro::Task<> StandInDeviceServices::writeMediaResult(std::string pluginId, std::string resultKey,
                                                       Json result,
                                                       std::optional<std::string> status)
{
    Json patch = Json::object();
    if (status)
        patch["voiceStatus"] = *status;
    if (const Json *recording = findMember(result, "recording"))
        patch["nativeRecording"] = *recording == Json(true);
    if (const Json *path = findMember(result, "path"))
        patch["recordingPath"] = *path;
    if (const Json *error = findMember(result, "error"))
        patch["recordingError"] = *error;
    patch[resultKey] = std::move(result);
    patch["updatedAt"] = nowIsoLocal();
    co_await writeResult(std::move(pluginId), std::move(patch));
}

QCoro::Task<> StandInDeviceServices::requestMicrophonePermissionAction(Json action)
{
    const std::string pluginId = firstText(action, {"pluginId"}, "voice-workflow-recorder");
    const std::string resultKey = firstText(action, {"resultKey"}, "microphonePermission");
    std::exception_ptr failure;
    try {
        Json result = co_await HardwareMediaService::instance().requestMicrophonePermission();
        const std::optional<std::string> status =
            std::string(lenientFlag(result, "ok") ? "Microphone permission granted."
                                                  : "Microphone permission denied.");
        co_await writeMediaResult(pluginId, resultKey, std::move(result), status);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    Json result = failedMediaResult(Json{{"kind", "microphone"}}, failureText(failure));
    const std::optional<std::string> failureStatus =
        "Microphone permission failed: " + failureText(failure);
    co_await writeMediaResult(pluginId, resultKey, std::move(result), failureStatus);
}

QCoro::Task<> StandInDeviceServices::requestCameraPermissionAction(Json action)
{
    const std::string pluginId = firstText(action, {"pluginId"}, "camera-preview-plugin");
    const std::string resultKey = firstText(action, {"resultKey"}, "cameraPermission");
    const bool audio = lenientFlag(action, "audio") || lenientFlag(action, "microphone");
    HardwareMediaService &media = HardwareMediaService::instance();
    // Made before the co_awaits: GCC 12 destroys temporaries inside one twice.
    const std::optional<std::string> noStatus;
    // The probe never outlives the action, also when the write fails.
    std::exception_ptr writeFailure;
    try {
        std::exception_ptr failure;
        try {
            Json result = co_await media.requestCameraPermission(audio);
            co_await writeMediaResult(pluginId, resultKey, std::move(result), noStatus);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            Json result = failedMediaResult(
                Json{{"kind", "camera"}, {"permission", "denied_or_unavailable"}},
                failureText(failure));
            co_await writeMediaResult(pluginId, resultKey, std::move(result), noStatus);
        }
    } catch (...) {
        writeFailure = std::current_exception();
    }
    media.stopCameraPermissionProbe();
    if (writeFailure)
        std::rethrow_exception(writeFailure);
}

QCoro::Task<> StandInDeviceServices::startAudioRecordingAction(Json action)
{
    const std::string pluginId = firstText(action, {"pluginId"}, "voice-workflow-recorder");
    const std::string resultKey = firstText(action, {"resultKey"}, "audioRecording");
    std::exception_ptr failure;
    try {
        Json result = co_await HardwareMediaService::instance().startAudioRecording();
        const std::string message = trimmedText(lenientText(result, "message"));
        const std::optional<std::string> status =
            lenientFlag(result, "ok") ? "Microphone recording..."
            : !message.empty()        ? lenientText(result, "message")
                                      : "Microphone recording failed.";
        co_await writeMediaResult(pluginId, resultKey, std::move(result), status);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    Json result = failedMediaResult(Json{{"recording", false}}, failureText(failure));
    const std::optional<std::string> failureStatus =
        "Microphone recording failed: " + failureText(failure);
    co_await writeMediaResult(pluginId, resultKey, std::move(result), failureStatus);
}

QCoro::Task<> StandInDeviceServices::stopAudioRecordingAction(Json action)
{
    const std::string pluginId = firstText(action, {"pluginId"}, "voice-workflow-recorder");
    const std::string resultKey = firstText(action, {"resultKey"}, "audioRecording");
    std::exception_ptr failure;
    try {
        Json result = co_await HardwareMediaService::instance().stopAudioRecording();
        const std::string message = trimmedText(lenientText(result, "message"));
        const std::optional<std::string> status =
            lenientFlag(result, "ok") ? "Microphone recording stopped."
            : !message.empty()        ? lenientText(result, "message")
                                      : "No microphone recording active.";
        Json transcription;
        const Json *audio = findMember(result, "audioBase64");
        if (lenientFlag(action, "transcribe") && audio && !audio->is_null()) {
            transcription = action;
            transcription["pluginId"] = pluginId;
            transcription["audioBase64"] = *audio;
            for (const char *key : {"mimeType", "filename"}) {
                const Json *value = findMember(result, key);
                transcription[key] = value ? *value : Json();
            }
        }
        co_await writeMediaResult(pluginId, resultKey, std::move(result), status);
        if (!transcription.is_null())
            co_await transcribePluginAudioAction(std::move(transcription));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    Json result = failedMediaResult(Json{{"recording", false}}, failureText(failure));
    const std::optional<std::string> failureStatus =
        "Could not stop microphone recording: " + failureText(failure);
    co_await writeMediaResult(pluginId, resultKey, std::move(result), failureStatus);
}

QCoro::Task<> StandInDeviceServices::startNativeVoiceRecordingAction(Json action)
{
    if (const Json *key = findMember(action, "resultKey"); !key || key->is_null())
        action["resultKey"] = "nativeVoiceRecording";
    co_await startAudioRecordingAction(std::move(action));
}

QCoro::Task<> StandInDeviceServices::stopNativeVoiceRecordingAction(Json action)
{
    if (const Json *key = findMember(action, "resultKey"); !key || key->is_null())
        action["resultKey"] = "nativeVoiceRecording";
    if (const Json *transcribe = findMember(action, "transcribe"); !transcribe || transcribe->is_null())
        action["transcribe"] = true;
    co_await stopAudioRecordingAction(std::move(action));
}

QCoro::Task<> StandInDeviceServices::transcribePluginAudioAction(Json action)
{
    if (trimmedText(lenientText(action, "audioBase64")).empty())
        throw Failure("openai.transcribeAudio requires audioBase64.");
    if (transcribe) {
        co_await transcribe(std::move(action));
        co_return;
    }
    co_await writeUnavailable(action, "voice-workflow-recorder", "transcription",
                               "Audio transcription");
}

StandInDeviceServices::SaveRequest StandInDeviceServices::saveRequestFor(const Json &action)
{
    SaveRequest request;
    request.fileName = firstText(action, {"fileName", "name"}, "ostrevan-export.json");
    // Only a name is suggested: the plugin does not choose the folder, the user does.
    const QString bare = QFileInfo(QString::fromStdString(request.fileName)).fileName();
    if (!bare.isEmpty())
        request.fileName = bare.toStdString();
    for (const char *key : {"text", "content", "data"}) {
        const Json *value = findMember(action, key);
        if (!value || value->is_null())
            continue;
        request.text = value->is_string()           ? value->get<std::string>()
                       : std::string(key) == "data" ? dumpJson(*value)
                                                    : valueText(*value);
        break;
    }
    for (std::string extension : lenientTextList(action, "allowedExtensions")) {
        extension = trimmedText(extension);
        while (!extension.empty() && extension.front() == '.')
            extension.erase(extension.begin());
        if (!extension.empty())
            request.extensions.push_back(extension);
    }
    request.title = firstText(action, {"dialogTitle"}, "Save file");
    return request;
}

QCoro::Task<> StandInDeviceServices::saveTextFileFromPluginAction(Json action)
{
    const SaveRequest request = saveRequestFor(action);
    // The services may be gone when the picker answers; what runs afterwards is held here.
    const TransientMessage notify = showTransientMessage;
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No file picker is available to save \"" + request.fileName + "\"");
    const std::optional<std::string> path =
        co_await picker->pickSaveFile(request.title, request.fileName, request.extensions);
    if (!path || trimmedText(*path).empty())
        co_return;
    replaceFileContent(QString::fromStdString(*path), request.text);
    if (notify)
        notify("Saved " + request.fileName, std::chrono::seconds(4));
}

} // namespace ostrevan
