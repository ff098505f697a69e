#pragma once

#include "common/Json.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <string>

namespace ostrevan {

class AppState;

// The plugin action `openai.transcribeAudio`: recorded audio (Base64 in the action map) goes to
// the AI service's transcription endpoint as a multipart upload, and the transcript is written
// into the calling plugin's entry of plugin data (`pluginId`, default "voice-workflow-recorder").
//
// A missing key and a failed answer of the service are written into the entry, so the plugin can
// show them; no audio, audio that is not standard Base64, a time-out and a failed connection
// fail the action instead, and nothing is written.
class OpenAiAudioTranscription : public QObject
{
public:
    static constexpr const char *transcriptionPath = "/v1/audio/transcriptions";
    static constexpr const char *missingKeyStatus =
        "OpenAI API key is required for audio transcription. Save one in the plugin builder "
        "first.";

    // `rebuildRuntimeUi` asks the renderer for a rebuild of the interface once the entry is
    // stored; it is not called once this object is gone.
    OpenAiAudioTranscription(AppState &appState, std::function<void()> rebuildRuntimeUi,
                             QObject *parent = nullptr);

    // The action map as a plugin returned it (or as the microphone stop builds it):
    // `pluginId`, `audioBase64` (required), `mimeType` (default "audio/webm"; a blank one sends
    // no response format), `filename` (default "instructions.webm") and `model` (default
    // "whisper-1"), every member read as text.
    QCoro::Task<> transcribePluginAudioAction(Json action);

private:
    AppState &appState;
    std::function<void()> rebuildRuntimeUi;
};

} // namespace ostrevan
