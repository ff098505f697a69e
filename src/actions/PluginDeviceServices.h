#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ostrevan {

// The device operations that plugin actions ask for. Each takes the action map, runs one
// operation for the plugin and writes its result map into that plugin's plugin-data entry
// (under the action's `resultKey`); failures are written as results, except where noted.
class PluginDeviceServices
{
public:
    virtual ~PluginDeviceServices() = default;

    // `operation`, else `method`, `name`, `command` (default "capabilities"); entry
    // "platform-apis-test-plugin", key: the operation.
    virtual QCoro::Task<> runPlatformAction(Json action) = 0;
    // Entry "bluetooth-test-plugin", key "bluetooth".
    virtual QCoro::Task<> runBluetoothAction(Json action) = 0;
    // Entry "voice-workflow-recorder", key "microphonePermission".
    virtual QCoro::Task<> requestMicrophonePermissionAction(Json action) = 0;
    // Entry "camera-preview-plugin", key "cameraPermission".
    virtual QCoro::Task<> requestCameraPermissionAction(Json action) = 0;
    // Entry "voice-workflow-recorder", key "audioRecording".
    virtual QCoro::Task<> startAudioRecordingAction(Json action) = 0;
    virtual QCoro::Task<> stopAudioRecordingAction(Json action) = 0;
    // As the two above with the key "nativeVoiceRecording".
    virtual QCoro::Task<> startNativeVoiceRecordingAction(Json action) = 0;
    virtual QCoro::Task<> stopNativeVoiceRecordingAction(Json action) = 0;
    // Transcribes `audioBase64` (fails with "openai.transcribeAudio requires audioBase64." when
    // it is blank) into the entry of `pluginId` (default "voice-workflow-recorder").
    virtual QCoro::Task<> transcribePluginAudioAction(Json action) = 0;
    // Lets the user choose where to save the action's text and writes it there; a cancelled
    // choice does nothing. A failure of the picker or of the write is raised.
    virtual QCoro::Task<> saveTextFileFromPluginAction(Json action) = 0;
};

// The services this build has: the platform operations (PlatformBridgeService), saving a text
// file through the file picker, the media actions on the process's media service (their
// results written with the media keys `voiceStatus`, `nativeRecording`, `recordingPath`,
// `recordingError`, the result key and `updatedAt`) and the audio transcription of the AI
// service (when one is given); every other operation answers
// {ok: false, error: "<what> is not available yet"} (with its status text where the operation
// has one) until its device service exists.
class StandInDeviceServices : public PluginDeviceServices
{
public:
    // Stores `value` under `resultKey` in the plugin's entry (merged, saved, rebuilt).
    using ResultWriter = std::function<QCoro::Task<>(std::string pluginId, Json entryPatch)>;
    using TransientMessage =
        std::function<void(std::string text, std::chrono::milliseconds duration)>;

    // Runs `openai.transcribeAudio` with its action map.
    using Transcriber = std::function<QCoro::Task<>(Json action)>;

    StandInDeviceServices(ResultWriter writeResult, TransientMessage showTransientMessage,
                          Transcriber transcribe = {});

    QCoro::Task<> runPlatformAction(Json action) override;
    QCoro::Task<> runBluetoothAction(Json action) override;
    QCoro::Task<> requestMicrophonePermissionAction(Json action) override;
    QCoro::Task<> requestCameraPermissionAction(Json action) override;
    QCoro::Task<> startAudioRecordingAction(Json action) override;
    QCoro::Task<> stopAudioRecordingAction(Json action) override;
    QCoro::Task<> startNativeVoiceRecordingAction(Json action) override;
    QCoro::Task<> stopNativeVoiceRecordingAction(Json action) override;
    QCoro::Task<> transcribePluginAudioAction(Json action) override;
    QCoro::Task<> saveTextFileFromPluginAction(Json action) override;

    // The file name, text, extensions and title of a save action.
    struct SaveRequest
    {
        std::string fileName;
        std::string text;
        std::vector<std::string> extensions;
        std::string title;
    };
    static SaveRequest saveRequestFor(const Json &action);

private:
    QCoro::Task<> writeUnavailable(const Json &action, std::string defaultPluginId,
                                    std::string defaultResultKey, std::string what,
                                    std::string status = {});

    QCoro::Task<> writeMediaResult(std::string pluginId, std::string resultKey, Json result,
                                   std::optional<std::string> status);

    ResultWriter writeResult;
    TransientMessage showTransientMessage;
    Transcriber transcribe;
};

} // namespace ostrevan
