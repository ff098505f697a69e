#pragma once

#include "common/Json.h"
#include "devices/MediaDevices.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

// The microphone recorder and the camera permission probe that plugins reach through media
// actions. One instance serves the process, so there is one recording at a time. Every
// operation answers a MediaResult map ({ok, ..., updatedAt}); failures of the recorder, the
// files or the camera are thrown to the caller, which writes them as results.
//
// Recordings go into the support directory's "recordings" folder (0700, files 0600), not a
// shared temporary folder, and are never deleted by the service. A recording is bounded so that
// its Base64 text fits one plugin-data entry: it stops by itself after
// `recordingTimeLimit`, and a stop past the limit, or of a file larger than
// `recordingByteLimit`, answers "recording_too_long" instead of the audio.
class HardwareMediaService
{
public:
    static constexpr std::chrono::milliseconds recordingTimeLimit = std::chrono::minutes(6);
    static constexpr qint64 recordingByteLimit = 6 * 1024 * 1024;

    // The process's service, created on first use with the Qt Multimedia backends unless
    // setBackends was called before.
    static HardwareMediaService &instance();

    explicit HardwareMediaService(MediaBackends backends);
    ~HardwareMediaService();
    HardwareMediaService(const HardwareMediaService &) = delete;
    HardwareMediaService &operator=(const HardwareMediaService &) = delete;

    // Replaces the backends (the composition root and tests); a recorder already made stays.
    void setBackends(MediaBackends backends);
    // Tests shorten the time limit of the next recordings.
    void setRecordingTimeLimit(std::chrono::milliseconds limit);

    QCoro::Task<Json> requestMicrophonePermission();
    // Starts a recording, or answers the one running.
    QCoro::Task<Json> startAudioRecording();
    // Stops the recording and hands back the file as Base64.
    QCoro::Task<Json> stopAudioRecording();
    // Opens a short-lived probe stream (with the microphone when `audio`) and reports it; it is
    // kept until stopCameraPermissionProbe.
    QCoro::Task<Json> requestCameraPermission(bool audio);
    void stopCameraPermissionProbe();

    // The camera and video surfaces the camera previews use.
    std::shared_ptr<CameraCapture> camera() const;
    std::unique_ptr<VideoSurface> newVideoSurface() const;

    // The folder recordings are written to, created private when missing.
    static QString recordingsDirectory();

private:
    static std::string mimeTypeForPath(const std::string &path);
    MicRecorder &ensureRecorder();
    Json runningRecordingResult() const;
    std::string limitText() const;
    QCoro::Task<> stopAtLimit();

    MediaBackends backends;
    std::unique_ptr<MicRecorder> recorder;
    std::optional<std::string> recordingPath;
    std::shared_ptr<CameraStream> cameraProbeStream;
    // A start is between its permission check and the recorder's answer.
    bool startInFlight = false;
    // The running recording reached its time limit and was stopped by the service.
    bool limitReached = false;
    QTimer recordingLimitTimer;
};

} // namespace ostrevan
