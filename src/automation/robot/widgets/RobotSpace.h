#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace ostrevan {

// The robot's coordinates: logical pixels from the top-left corner of the capture boundary (the
// layer around the page stack and the robot overlay). Without a boundary (renderers inside
// plugin dialogs), or before it has been laid out, the window's corner and size serve.
// "Global" here means window coordinates, as the measured target rectangles are.
class RobotSpace
{
public:
    // `context`: any widget of the window, for when there is no boundary.
    RobotSpace(QWidget *captureBoundary, QWidget *context);

    QSizeF captureBoundarySize() const;
    QPointF captureBoundaryGlobalOrigin() const;
    QPointF robotLocalToGlobal(QPointF point) const;
    QRectF globalRectToRobotLocal(const QRectF &rect) const;
    // The viewport: (0, 0) to the boundary's size.
    QRectF viewport() const { return {QPointF(0, 0), captureBoundarySize()}; }
    // The top-level widget the robot's events go to; null once it is gone.
    QWidget *window() const;

private:
    bool boundaryLaidOut() const;

    QPointer<QWidget> boundary;
    QPointer<QWidget> context;
};

} // namespace ostrevan
