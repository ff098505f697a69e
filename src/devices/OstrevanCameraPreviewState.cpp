#include "devices/OstrevanCameraPreviewState.h"

#include "common/Failure.h"
#include "common/UnwaitedTask.h"

#include <QPointer>

namespace ostrevan {
namespace {

std::string unavailableText(const std::exception_ptr &error)
{
    return "Camera unavailable: " + failureText(error);
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

OstrevanCameraPreviewState::OstrevanCameraPreviewState(CameraPreviewSettings settings,
                                                       std::shared_ptr<CameraCapture> camera,
                                                       std::unique_ptr<VideoSurface> videoRenderer)
    : settings(std::move(settings)), camera(std::move(camera)),
      videoRenderer(std::move(videoRenderer)), facingMode_(this->settings.facingMode)
{}

OstrevanCameraPreviewState::~OstrevanCameraPreviewState()
{
    shown = false;
    listener = nullptr;
    const std::shared_ptr<CameraStream> open = std::exchange(stream, nullptr);
    if (rendererReady_) {
        try {
            videoRenderer->setSource(nullptr);
        } catch (...) {
        }
    }
    if (open)
        stopAndReleaseStream(*open);
    if (rendererReady_)
        videoRenderer->release();
}

void OstrevanCameraPreviewState::setChangeListener(std::function<void()> replacement)
{
    listener = std::move(replacement);
}

void OstrevanCameraPreviewState::setShown(bool value)
{
    shown = value;
}

void OstrevanCameraPreviewState::updateSettings(const CameraPreviewSettings &replacement)
{
    if (replacement.facingMode != settings.facingMode)
        facingMode_ = replacement.facingMode;
    settings = replacement;
}

void OstrevanCameraPreviewState::changed()
{
    if (shown && listener)
        listener();
}

void OstrevanCameraPreviewState::setStatus(std::string text)
{
    status_ = std::move(text);
    changed();
}

QCoro::Task<> OstrevanCameraPreviewState::initRenderer()
{
    QPointer<OstrevanCameraPreviewState> guard(this);
    std::exception_ptr failure;
    try {
        co_await videoRenderer->initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        if (!shown)
            co_return;
        initializing_ = false;
        surfaceFailure = unavailableText(failure);
        setStatus(surfaceFailure);
        co_return;
    }
    rendererReady_ = true;
    if (!shown)
        co_return;
    initializing_ = false;
    changed();
    if (settings.autoplay)
        co_await start();
}

QCoro::Task<> OstrevanCameraPreviewState::start()
{
    if (starting_ || initializing_)
        co_return;
    starting_ = true;
    setStatus("Requesting camera access...");
    if (!rendererReady_) {
        // Without a surface there is nothing to show a stream on: no camera is asked for.
        starting_ = false;
        setStatus(surfaceFailure.empty() ? "Camera unavailable: the video surface is not ready"
                                         : surfaceFailure);
        co_return;
    }
    QPointer<OstrevanCameraPreviewState> guard(this);
    // Held here: the stream may arrive after the view, and with it this state, is gone.
    const std::shared_ptr<CameraCapture> capture = camera;
    std::shared_ptr<CameraStream> opened;
    std::exception_ptr failure;
    try {
        co_await stop(false);
        if (!capture)
            throw Failure("No camera is available");
        CameraConstraints constraints;
        constraints.audio = settings.audio;
        constraints.facingMode = facingMode_;
        opened = co_await capture->open(constraints);
        if (!guard) {
            stopAndReleaseStream(*opened);
            co_return;
        }
        stream = opened;
        videoRenderer->setSource(opened);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard) {
        if (opened)
            stopAndReleaseStream(*opened);
        co_return;
    }
    starting_ = false;
    if (failure) {
        setStatus(unavailableText(failure));
        co_return;
    }
    if (!shown) {
        changed();
        co_return;
    }
    const std::vector<MediaTrack> video = opened->videoTracks();
    const std::string label = video.empty() ? std::string() : trimmed(video.front().label);
    setStatus(label.empty() ? "Camera running" : "Camera running - " + label);
}

QCoro::Task<> OstrevanCameraPreviewState::stop(bool updateState)
{
    const std::shared_ptr<CameraStream> open = std::exchange(stream, nullptr);
    if (rendererReady_) {
        try {
            videoRenderer->setSource(nullptr);
        } catch (...) {
            // The tracks are stopped and the stream released all the same.
        }
    }
    if (open)
        stopAndReleaseStream(*open);
    if (updateState && shown)
        setStatus("Camera stopped");
    else
        changed();
    co_return;
}

QCoro::Task<> OstrevanCameraPreviewState::flip()
{
    facingMode_ = facingMode_ == "user" ? "environment" : "user";
    co_await start();
}

} // namespace ostrevan
