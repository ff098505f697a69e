#pragma once

#include "automation/RobotPointerState.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace ostrevan {

class AppState;

// The layer above every route where the UI robot's pointer is drawn: the trail of its movement,
// a green disc that grows while pressed, the badge of a carried item and a caption. It draws
// only while "uiRobot" says the pointer is visible, follows the workspace's notifications and
// the robot's repaint-only signal, and never takes pointer input: every event passes to the
// controls below.
class InAppRobotOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit InAppRobotOverlay(AppState &appState, QWidget *parent = nullptr);

    AppState &appState;

    // The disc's scale now (1, or 1.22 while pressed, animated over 90 ms between them).
    double pressScale() const { return scale; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    RobotPointerView pointer;
    double scale = 1;
    QPointer<QVariantAnimation> pressAnimation;
};

// Draws the robot's trail: one rounded green line through its points.
class RobotTrailPainter
{
public:
    explicit RobotTrailPainter(std::vector<QPointF> points) : points(std::move(points)) {}
    void paint(QPainter &painter) const;

    std::vector<QPointF> points;
};

} // namespace ostrevan
