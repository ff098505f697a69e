#include "common/Failure.h"
#include "devices/DeviceModules.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QCamera>
#include <QCameraDevice>
#include <QCoroTimer>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>

// The platform's media through Qt Multimedia. Qt 6.4 has no permission API and no gain, echo or
// noise controls, so on Linux: the microphone counts as granted when the sound server lists an
// input, the camera when a video input can be opened; the audio settings that Qt lacks are left
// to the sound server.

namespace ostrevan {
namespace {

using namespace std::chrono_literals;

// The program's services, handed over by the module's entry.
DeviceModuleHost programHost;

// How often a wait for the backend looks again, and how long it waits at most: the backends
// answer state changes through their own pipelines, a little after the call.
constexpr auto pollInterval = 20ms;
constexpr auto recorderStateTimeout = 5s;
constexpr auto cameraStartTimeout = 10s;

// Waits until `done` holds or `failed` names a failure (thrown), at most `timeout`.
template <typename Done, typename Failed>
QCoro::Task<bool> waitFor(Done done, Failed failed, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (done())
            co_return true;
        const std::string failure = failed();
        if (!failure.empty())
            throw Failure(failure);
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        co_await QCoro::sleepFor(pollInterval);
    }
}

class QtMicRecorder : public MicRecorder
{
public:
    QtMicRecorder()
    {
        session.setRecorder(&recorder);
        QObject::connect(&recorder, &QMediaRecorder::errorOccurred, &recorder,
                         [this](QMediaRecorder::Error, const QString &text) {
                             lastError = text.toStdString();
                         });
    }

    QCoro::Task<bool> hasPermission() override
    {
        co_return !QMediaDevices::audioInputs().isEmpty();
    }

    bool isRecording() const override
    {
        return recorder.recorderState() != QMediaRecorder::StoppedState;
    }

    QCoro::Task<> start(std::string path, RecordingSettings settings) override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            throw Failure("No microphone is connected");
        input = std::make_unique<QAudioInput>(device);
        session.setAudioInput(input.get());
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        recorder.setMediaFormat(format);
        recorder.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        recorder.setAudioBitRate(settings.bitRate);
        recorder.setAudioSampleRate(settings.sampleRate);
        recorder.setAudioChannelCount(settings.channels);
        recorder.setOutputLocation(QUrl::fromLocalFile(QString::fromStdString(path)));
        lastError.clear();
        recorder.record();
        const bool started = co_await waitFor(
            [this] { return recorder.recorderState() == QMediaRecorder::RecordingState; },
            [this] { return lastError; }, recorderStateTimeout);
        if (!started) {
            recorder.stop();
            throw Failure("The microphone recording did not start");
        }
        // The pipeline reports recording before the first sound arrives; the start answers once
        // sound is being written, so that a short recording is not cut at its beginning.
        co_await waitFor([this] { return recorder.duration() > 0; },
                         [this] { return lastError; }, recorderStateTimeout);
    }

    QCoro::Task<std::optional<std::string>> stop() override
    {
        recorder.stop();
        co_await waitFor([this] { return recorder.recorderState() == QMediaRecorder::StoppedState; },
                         [] { return std::string(); }, recorderStateTimeout);
        session.setAudioInput(nullptr);
        input.reset();
        QUrl location = recorder.actualLocation();
        if (location.isEmpty())
            location = recorder.outputLocation();
        if (location.isEmpty() || !location.isLocalFile())
            co_return std::nullopt;
        co_return location.toLocalFile().toStdString();
    }

private:
    QMediaCaptureSession session;
    QMediaRecorder recorder;
    std::unique_ptr<QAudioInput> input;
    std::string lastError;
};

class QtCameraStream : public CameraStream
{
public:
    QtCameraStream(const QCameraDevice &device, bool audio)
        : streamId(programHost.newId()), camera(std::make_unique<QCamera>(device))
    {
        session.setCamera(camera.get());
        QObject::connect(camera.get(), &QCamera::errorOccurred, camera.get(),
                         [this](QCamera::Error, const QString &text) {
                             lastError = text.toStdString();
                         });
        video = MediaTrack{"video-" + streamId, "video", device.description().toStdString(), true};
        if (audio) {
            const QAudioDevice input = QMediaDevices::defaultAudioInput();
            if (input.isNull())
                throw Failure("No microphone is connected");
            microphone = std::make_unique<QAudioInput>(input);
            session.setAudioInput(microphone.get());
            sound = MediaTrack{"audio-" + streamId, "audio", input.description().toStdString(),
                               true};
        }
    }

    QCoro::Task<> startCamera()
    {
        camera->start();
        const bool active = co_await waitFor([this] { return camera && camera->isActive(); },
                                             [this] { return lastError; }, cameraStartTimeout);
        if (!active)
            throw Failure("The camera did not start");
    }

    std::string id() const override { return streamId; }
    std::vector<MediaTrack> audioTracks() const override
    {
        return sound ? std::vector<MediaTrack>{*sound} : std::vector<MediaTrack>{};
    }
    std::vector<MediaTrack> videoTracks() const override
    {
        return video ? std::vector<MediaTrack>{*video} : std::vector<MediaTrack>{};
    }

    void stopTrack(const std::string &trackId) override
    {
        if (sound && sound->id == trackId) {
            session.setAudioInput(nullptr);
            microphone.reset();
            sound.reset();
        } else if (video && video->id == trackId) {
            if (camera)
                camera->stop();
            video.reset();
        }
    }

    void release() override
    {
        session.setVideoSink(nullptr);
        session.setCamera(nullptr);
        session.setAudioInput(nullptr);
        camera.reset();
        microphone.reset();
        sound.reset();
        video.reset();
    }

    void showOn(QVideoSink *sink) { session.setVideoSink(sink); }

private:
    std::string streamId;
    QMediaCaptureSession session;
    std::unique_ptr<QCamera> camera;
    std::unique_ptr<QAudioInput> microphone;
    std::optional<MediaTrack> sound;
    std::optional<MediaTrack> video;
    std::string lastError;
};

class QtCameraCapture : public CameraCapture
{
public:
    QCoro::Task<std::shared_ptr<CameraStream>> open(CameraConstraints constraints) override
    {
        const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
        // Qt would fall back to a test picture without a device: report what is missing.
        if (cameras.isEmpty())
            throw Failure("No camera is connected (the system lists no video input)");
        QCameraDevice chosen = QMediaDevices::defaultVideoInput();
        const QCameraDevice::Position wanted = constraints.facingMode == "user"
                                                   ? QCameraDevice::FrontFace
                                               : constraints.facingMode == "environment"
                                                   ? QCameraDevice::BackFace
                                                   : QCameraDevice::UnspecifiedPosition;
        for (const QCameraDevice &device : cameras) {
            if (wanted != QCameraDevice::UnspecifiedPosition && device.position() == wanted) {
                chosen = device;
                break;
            }
        }
        if (chosen.isNull())
            chosen = cameras.front();
        auto stream = std::make_shared<QtCameraStream>(chosen, constraints.audio);
        try {
            co_await stream->startCamera();
        } catch (...) {
            stream->release();
            throw;
        }
        co_return stream;
    }
};

class QtVideoSurface : public VideoSurface
{
public:
    QCoro::Task<> initialize() override
    {
        sink = std::make_unique<QVideoSink>();
        QObject::connect(sink.get(), &QVideoSink::videoFrameChanged, sink.get(),
                         [this](const QVideoFrame &frame) {
                             if (listener)
                                 listener(frame.toImage());
                         });
        co_return;
    }

    void setSource(std::shared_ptr<CameraStream> stream) override
    {
        if (auto previous = shown.lock())
            previous->showOn(nullptr);
        shown.reset();
        if (!stream)
            return;
        auto *qtStream = dynamic_cast<QtCameraStream *>(stream.get());
        if (!qtStream)
            throw Failure("The stream cannot be shown on this surface");
        if (!sink)
            throw Failure("The video surface is not initialised");
        qtStream->showOn(sink.get());
        shown = std::static_pointer_cast<QtCameraStream>(stream);
    }

    void release() override
    {
        if (auto previous = shown.lock())
            previous->showOn(nullptr);
        shown.reset();
        sink.reset();
    }

    void setFrameListener(FrameListener replacement) override { listener = std::move(replacement); }

private:
    std::unique_ptr<QVideoSink> sink;
    std::weak_ptr<QtCameraStream> shown;
    FrameListener listener;
};

} // namespace

} // namespace ostrevan

// The module's entry: the program loads it with the first use of the microphone or camera.
extern "C" Q_DECL_EXPORT void ostrevanMakeMediaBackends(const ostrevan::DeviceModuleHost &host,
                                                        ostrevan::MediaBackends &backends)
{
    using namespace ostrevan;
    programHost = host;
    backends.makeRecorder = [] { return std::make_unique<QtMicRecorder>(); };
    backends.camera = std::make_shared<QtCameraCapture>();
    backends.makeVideoSurface = [] { return std::make_unique<QtVideoSurface>(); };
}
