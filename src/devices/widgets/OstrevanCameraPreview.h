#pragma once

#include "devices/CameraPreviewSettings.h"
#include "devices/MediaDevices.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <memory>

class QPushButton;

namespace ostrevan {

class OstrevanCameraPreviewState;

// The live camera view: a black panel with the camera picture (cropped to cover its area and
// mirrored for the front camera) or a camera icon while no stream is shown, the status line
// over its top, and a bar with Start, Stop and Flip below. Made with the media service's camera
// and a new video surface unless given others; the surface is prepared at once and, with
// autoplay, the camera opened as soon as it is ready.
class OstrevanCameraPreview : public QWidget
{
    Q_OBJECT

public:
    explicit OstrevanCameraPreview(CameraPreviewSettings settings, QWidget *parent = nullptr);
    OstrevanCameraPreview(CameraPreviewSettings settings, std::shared_ptr<CameraCapture> camera,
                          std::unique_ptr<VideoSurface> surface, QWidget *parent = nullptr);
    ~OstrevanCameraPreview() override;

    // A later build of the same node.
    void updateSettings(const CameraPreviewSettings &settings);
    // The theme's divider colour (the border) and surface colour (the button bar).
    void setColors(QColor divider, QColor surface);

    QString status() const;
    std::string facingMode() const;
    bool audio() const;
    bool mirrored() const;
    bool showsPicture() const;
    QPushButton *startButton() const { return start_; }
    QPushButton *stopButton() const { return stop_; }
    QPushButton *flipButton() const { return flip_; }
    QWidget *videoArea() const { return video; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void refresh();
    void paintVideo(QWidget *area);

    std::unique_ptr<OstrevanCameraPreviewState> state;
    QWidget *video = nullptr;
    QWidget *bar = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *flip_ = nullptr;
    QColor divider = QColor(255, 255, 255, 60);
    QColor surface = QColor(30, 30, 30);
    QImage frame;
};

} // namespace ostrevan
