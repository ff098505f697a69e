#pragma once

#include "common/Failure.h"
#include "devices/MediaDevices.h"

#include <QCoroTimer>
#include <QFile>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Scripted microphone, camera and video surface for the media service and the camera preview.

namespace ostrevan::testing {

// Writes `content` into the file it is started on when it stops, and reports the path (or
// `reportedPath` when set).
class FakeMicRecorder : public MicRecorder
{
public:
    struct Script
    {
        bool granted = true;
        QByteArray content = QByteArray("fake-aac\0\x01\x02\xff", 12);
        // The path the stop reports: the started one when unset; "" reports none.
        std::optional<std::string> reportedPath;
        std::string startFailure;
        int starts = 0;
        int stops = 0;
        std::optional<RecordingSettings> settings;
    };

    explicit FakeMicRecorder(std::shared_ptr<Script> script) : script(std::move(script)) {}

    QCoro::Task<bool> hasPermission() override { co_return script->granted; }
    bool isRecording() const override { return recording; }

    QCoro::Task<> start(std::string path, RecordingSettings settings) override
    {
        ++script->starts;
        if (!script->startFailure.empty())
            throw Failure(script->startFailure);
        // A recorder answers a little later, through the event loop.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        script->settings = settings;
        started = path;
        recording = true;
    }

    QCoro::Task<std::optional<std::string>> stop() override
    {
        ++script->stops;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        recording = false;
        QFile file(QString::fromStdString(started));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(script->content);
        if (script->reportedPath) {
            if (script->reportedPath->empty())
                co_return std::nullopt;
            co_return *script->reportedPath;
        }
        co_return started;
    }

private:
    std::shared_ptr<Script> script;
    std::string started;
    bool recording = false;
};

// What happened to the streams and surfaces, in order ("stop audio-1", "release s1", ...).
using MediaLog = std::shared_ptr<std::vector<std::string>>;

class FakeCameraStream : public CameraStream
{
public:
    FakeCameraStream(std::string id, std::vector<MediaTrack> audio, std::vector<MediaTrack> video,
                     MediaLog log)
        : streamId(std::move(id)), audio(std::move(audio)), video(std::move(video)),
          log(std::move(log))
    {}

    std::string id() const override { return streamId; }
    std::vector<MediaTrack> audioTracks() const override { return audio; }
    std::vector<MediaTrack> videoTracks() const override { return video; }
    void stopTrack(const std::string &trackId) override { log->push_back("stop " + trackId); }
    void release() override
    {
        released = true;
        log->push_back("release " + streamId);
    }

    bool released = false;

private:
    std::string streamId;
    std::vector<MediaTrack> audio;
    std::vector<MediaTrack> video;
    MediaLog log;
};

class FakeCameraCapture : public CameraCapture
{
public:
    explicit FakeCameraCapture(MediaLog log) : log(std::move(log)) {}

    QCoro::Task<std::shared_ptr<CameraStream>> open(CameraConstraints constraints) override
    {
        requests.push_back(constraints);
        log->push_back("open " + constraints.facingMode + (constraints.audio ? " +audio" : ""));
        // Held opens wait here until released, as a permission prompt would.
        while (hold)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (!failure.empty())
            throw Failure(failure);
        const std::string id = "s" + std::to_string(requests.size());
        std::vector<MediaTrack> audio;
        if (constraints.audio)
            audio.push_back({"audio-" + std::to_string(requests.size()), "audio", "Fake Mic", true});
        std::vector<MediaTrack> video;
        if (withVideo)
            video.push_back({"video-" + std::to_string(requests.size()), "video", videoLabel, true});
        auto stream = std::make_shared<FakeCameraStream>(id, audio, video, log);
        streams.push_back(stream);
        co_return stream;
    }

    std::vector<CameraConstraints> requests;
    std::vector<std::shared_ptr<FakeCameraStream>> streams;
    std::string failure;
    std::string videoLabel = "  Fake Camera  ";
    bool withVideo = true;
    bool hold = false;

private:
    MediaLog log;
};

class FakeVideoSurface : public VideoSurface
{
public:
    explicit FakeVideoSurface(MediaLog log) : log(std::move(log)) {}

    QCoro::Task<> initialize() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (!initFailure.empty())
            throw Failure(initFailure);
        initialised = true;
    }
    void setSource(std::shared_ptr<CameraStream> stream) override
    {
        log->push_back(stream ? "show " + stream->id() : std::string("show none"));
        if (!sourceFailure.empty())
            throw Failure(sourceFailure);
        source = stream;
    }
    void release() override
    {
        log->push_back("release surface");
        released = true;
    }
    void setFrameListener(FrameListener replacement) override { listener = std::move(replacement); }
    void pushFrame(const QImage &frame)
    {
        if (listener)
            listener(frame);
    }

    std::string initFailure;
    std::string sourceFailure;
    bool initialised = false;
    bool released = false;
    std::shared_ptr<CameraStream> source;
    FrameListener listener;

private:
    MediaLog log;
};

} // namespace ostrevan::testing
