#pragma once

#include "automation/robot/RobotSleeper.h"

#include <QCoroTask>
#include <QPointF>

#include <functional>
#include <memory>

class QPointingDevice;

namespace ostrevan {

class RobotSpace;

// The robot's synthetic pointer input. Clicks and wheel turns are handed to the window as the
// platform hands a person's input: the window finds the widget under the point itself, so a
// dialog's barrier, a popup or a layer above the control gets the click exactly as it would
// from a mouse, and pointer-transparent overlays let it through.
class UiRobotInput
{
public:
    // `markInput` stamps the renderer's and the program's input times (every wheel tick does).
    UiRobotInput(const RobotSpace &space, RobotSleeper sleep, std::function<void()> markInput);
    ~UiRobotInput();

    // A move onto the point, a press and a release of the primary button, one after the other
    // without pauses. The events come from a pointing device whose id is the next robot pointer
    // id (900000 first). A window blocked by a modal window elsewhere gets nothing, as for a
    // person.
    QCoro::Task<> dispatchRobotPointerClick(QPointF point);
    // `ticks` (1..60) wheel turns at the point, together `deltaY` logical pixels (positive: the
    // content moves up), `intervalMs` (1..250) apart when positive.
    QCoro::Task<> dispatchRobotPointerScroll(QPointF point, int intervalMs, int ticks,
                                             double deltaY);

    // The pointer id the next click takes.
    int nextRobotPointerId() const { return nextRobotPointerId_; }

    // Qt scrolls three lines of 20 pixels per wheel notch of 120: pixels become notches at
    // that rate.
    static constexpr double angleUnitsPerPixel = 2.0;

private:
    const RobotSpace &space;
    RobotSleeper sleep;
    std::function<void()> markInput;
    int nextRobotPointerId_ = 900000;
    // The device of the last click lives until the next one, for whatever still refers to the
    // last event's device.
    std::unique_ptr<QPointingDevice> lastDevice;
};

} // namespace ostrevan
