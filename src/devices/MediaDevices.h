#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The platform's microphone, camera and video surface as the media service and the camera
// preview use them. Each has a Qt Multimedia implementation (devices/multimedia/) and a fake for
// tests; nothing above this layer sees Qt Multimedia itself.

class QImage;

namespace ostrevan {

// How a recording is encoded. The service always asks for the same settings; a backend that
// cannot honour one of them (gain, echo and noise controls) records without it.
struct RecordingSettings
{
    std::string encoder = "aacLc";
    int bitRate = 128000;
    int sampleRate = 44100;
    int channels = 1;
    bool autoGain = true;
    bool echoCancel = true;
    bool noiseSuppress = true;
};

class MicRecorder
{
public:
    virtual ~MicRecorder() = default;

    // Whether the microphone may be used, asking the user where the platform needs to; no
    // answer counts as refused.
    virtual QCoro::Task<bool> hasPermission() = 0;
    virtual bool isRecording() const = 0;
    // Starts recording into `path`; throws Failure when the recording cannot start.
    virtual QCoro::Task<> start(std::string path, RecordingSettings settings) = 0;
    // Stops and answers the path of the written file, or none.
    virtual QCoro::Task<std::optional<std::string>> stop() = 0;
};

// One track of a camera stream, as the platform reports it.
struct MediaTrack
{
    std::string id;
    // "audio" or "video".
    std::string kind;
    std::string label;
    bool enabled = true;
};

// The constraints a camera stream is opened with: {audio, video: {facingMode}}.
struct CameraConstraints
{
    bool audio = false;
    // "user" (the front camera) or "environment"; another text takes whichever camera there is.
    std::string facingMode = "user";
};

class CameraStream
{
public:
    virtual ~CameraStream() = default;

    virtual std::string id() const = 0;
    virtual std::vector<MediaTrack> audioTracks() const = 0;
    virtual std::vector<MediaTrack> videoTracks() const = 0;
    virtual void stopTrack(const std::string &trackId) = 0;
    // Releases whatever the stream still holds; it shows nothing afterwards.
    virtual void release() = 0;
};

class CameraCapture
{
public:
    virtual ~CameraCapture() = default;

    // Opens a stream, asking for permission where needed; throws Failure when it is refused or
    // there is no camera (or, with audio, no microphone).
    virtual QCoro::Task<std::shared_ptr<CameraStream>> open(CameraConstraints constraints) = 0;
};

// Stops every track of `stream` (audio tracks first) and releases it.
void stopAndReleaseStream(CameraStream &stream);

// Shows a camera stream: each new picture of the source reaches the frame listener.
class VideoSurface
{
public:
    using FrameListener = std::function<void(const QImage &frame)>;

    virtual ~VideoSurface() = default;

    // Prepares the surface; throws Failure when it cannot be used.
    virtual QCoro::Task<> initialize() = 0;
    // Shows `stream`, or nothing for null; throws Failure when the stream cannot be shown.
    virtual void setSource(std::shared_ptr<CameraStream> stream) = 0;
    virtual void release() = 0;
    virtual void setFrameListener(FrameListener listener) = 0;
};

// Makes the platform's media backends; the media service holds one set for the process.
struct MediaBackends
{
    std::function<std::unique_ptr<MicRecorder>()> makeRecorder;
    std::shared_ptr<CameraCapture> camera;
    std::function<std::unique_ptr<VideoSurface>()> makeVideoSurface;
};

} // namespace ostrevan
