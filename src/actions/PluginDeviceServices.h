#pragma once

#include "common/Json.h"

#include <QCoroTask>


namespace ostrevan {

// The device operations that plugin actions ask for. Each takes the action map, runs one
// operation for the plugin and writes its result map into that plugin's plugin-data entry
// (under the action's `resultKey`); failures are written as results, except where noted.
// DeviceActionBridge is the implementation; the interpreters reach it through this interface.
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

} // namespace ostrevan
