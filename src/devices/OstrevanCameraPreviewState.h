#pragma once

#include "devices/CameraPreviewSettings.h"
#include "devices/MediaDevices.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace ostrevan {

// What the camera preview shows and may do, apart from its widget: the video surface, the open
// stream, the flags that let one camera request run at a time, and the status line. The widget
// owns it, draws it on every change and forwards its buttons to start, stop and flip.
class OstrevanCameraPreviewState : public QObject
{
public:
    OstrevanCameraPreviewState(CameraPreviewSettings settings,
                               std::shared_ptr<CameraCapture> camera,
                               std::unique_ptr<VideoSurface> videoRenderer);
    // Stops the stream without touching the status and releases the surface.
    ~OstrevanCameraPreviewState() override;

    // Called on every change of a flag, the stream or the status.
    void setChangeListener(std::function<void()> listener);
    // Whether the view is shown; changes are only reported while it is.
    void setShown(bool shown);
    // A later build of the same node: its facing mode is used by the next start; a running
    // stream stays.
    void updateSettings(const CameraPreviewSettings &settings);

    // Prepares the video surface and, with autoplay, starts the camera.
    QCoro::Task<> initRenderer();
    QCoro::Task<> start();
    QCoro::Task<> stop(bool updateState = true);
    QCoro::Task<> flip();

    VideoSurface &surface() const { return *videoRenderer; }
    const std::string &status() const { return status_; }
    const std::string &facingMode() const { return facingMode_; }
    bool audio() const { return settings.audio; }
    bool initializing() const { return initializing_; }
    bool starting() const { return starting_; }
    bool rendererReady() const { return rendererReady_; }
    bool hasStream() const { return stream != nullptr; }
    // The picture is mirrored for the front camera.
    bool mirrored() const { return facingMode_ == "user"; }

    bool startEnabled() const { return !initializing_ && !starting_; }
    bool stopEnabled() const { return hasStream(); }
    bool flipEnabled() const { return !initializing_ && !starting_; }
    std::string startLabel() const { return starting_ ? "Starting..." : "Start"; }

private:
    void changed();
    void setStatus(std::string text);

    CameraPreviewSettings settings;
    std::shared_ptr<CameraCapture> camera;
    std::unique_ptr<VideoSurface> videoRenderer;
    std::shared_ptr<CameraStream> stream;
    bool initializing_ = true;
    bool rendererReady_ = false;
    bool starting_ = false;
    bool shown = true;
    std::string status_ = "Camera idle";
    std::string facingMode_;
    // Why the surface could not be prepared, shown again when a start cannot run for it.
    std::string surfaceFailure;
    std::function<void()> listener;
};

} // namespace ostrevan
