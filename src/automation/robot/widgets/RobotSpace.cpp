#include "automation/robot/widgets/RobotSpace.h"

namespace ostrevan {

RobotSpace::RobotSpace(QWidget *captureBoundary, QWidget *context)
    : boundary(captureBoundary), context(context)
{}

bool RobotSpace::boundaryLaidOut() const
{
    return boundary && boundary->isVisible() && !boundary->size().isEmpty();
}

QWidget *RobotSpace::window() const
{
    if (boundary)
        return boundary->window();
    return context ? context->window() : nullptr;
}

QSizeF RobotSpace::captureBoundarySize() const
{
    if (boundaryLaidOut())
        return boundary->size();
    QWidget *top = window();
    return top ? QSizeF(top->size()) : QSizeF();
}

QPointF RobotSpace::captureBoundaryGlobalOrigin() const
{
    if (!boundaryLaidOut())
        return {0, 0};
    return boundary->mapTo(boundary->window(), QPoint(0, 0));
}

QPointF RobotSpace::robotLocalToGlobal(QPointF point) const
{
    return point + captureBoundaryGlobalOrigin();
}

QRectF RobotSpace::globalRectToRobotLocal(const QRectF &rect) const
{
    return rect.translated(-captureBoundaryGlobalOrigin());
}

} // namespace ostrevan
