#include "actions/PluginDeviceServices.h"

#include "common/Failure.h"
#include "common/FileWrites.h"
#include "common/Text.h"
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
    const std::string operation =
        firstText(action, {"operation", "method", "name", "command"}, "capabilities");
    co_await writeUnavailable(action, "platform-apis-test-plugin", operation,
                               "The platform operation \"" + operation + "\"");
}

QCoro::Task<> StandInDeviceServices::runBluetoothAction(Json action)
{
    co_await writeUnavailable(action, "bluetooth-test-plugin", "bluetooth", "Bluetooth LE");
}

QCoro::Task<> StandInDeviceServices::requestMicrophonePermissionAction(Json action)
{
    co_await writeUnavailable(action, "voice-workflow-recorder", "microphonePermission",
                               "The microphone", "Microphone permission failed: ");
}

QCoro::Task<> StandInDeviceServices::requestCameraPermissionAction(Json action)
{
    co_await writeUnavailable(action, "camera-preview-plugin", "cameraPermission", "The camera");
}

QCoro::Task<> StandInDeviceServices::startAudioRecordingAction(Json action)
{
    co_await writeUnavailable(action, "voice-workflow-recorder", "audioRecording",
                               "Microphone recording", "Microphone recording failed: ");
}

QCoro::Task<> StandInDeviceServices::stopAudioRecordingAction(Json action)
{
    co_await writeUnavailable(action, "voice-workflow-recorder", "audioRecording",
                               "Microphone recording", "Microphone recording failed: ");
}

QCoro::Task<> StandInDeviceServices::startNativeVoiceRecordingAction(Json action)
{
    co_await writeUnavailable(action, "voice-workflow-recorder", "nativeVoiceRecording",
                               "Microphone recording", "Microphone recording failed: ");
}

QCoro::Task<> StandInDeviceServices::stopNativeVoiceRecordingAction(Json action)
{
    co_await writeUnavailable(action, "voice-workflow-recorder", "nativeVoiceRecording",
                               "Microphone recording", "Microphone recording failed: ");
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
