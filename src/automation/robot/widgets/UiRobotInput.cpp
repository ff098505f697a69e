/*
 * Turns robot clicks and scrolls into Qt mouse and wheel events sent straight to the top-level
 * window's QWindow. Both paths first ask for a window that is visible and not behind another modal
 * window, then map the point to window and screen coordinates. Without such a window a click ends
 * quietly, while a scroll keeps its rhythm and asks again on the next tick.
 */
#include "automation/robot/widgets/UiRobotInput.h"

#include "automation/robot/widgets/RobotSpace.h"
#include "common/DebugLog.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ostrevan {

UiRobotInput::UiRobotInput(const RobotSpace &space, RobotSleeper sleep,
                           std::function<void()> markInput)
    : space(space), sleep(std::move(sleep)), markInput(std::move(markInput))
{}

UiRobotInput::~UiRobotInput() = default;

namespace {

// The window's own event entry, behind the platform's: hit testing, grabs, popups, enter and
// leave are the window's. Null when the window cannot take input now.
QWindow *inputWindow(QWidget *top)
{
    if (!top || !top->isVisible())
        return nullptr;
    QWindow *handle = top->windowHandle();
    if (!handle)
        return nullptr;
    // A modal dialog that is this very window does not block; only one in another top-level window
    // does.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->window() != top) {
        debugPrint("UI ROBOT input blocked by a modal window");
        return nullptr;
    }
    return handle;
}

} // namespace

QCoro::Task<> UiRobotInput::dispatchRobotPointerClick(QPointF point)
{
    // The id is taken before the window is looked up, so a blocked click uses one up too: after a
    // blocked 900000 the next click is 900001.
    const int pointerId = nextRobotPointerId_++;
    QWindow *handle = inputWindow(space.window());
    if (!handle)
        co_return;
    const QPointF local = space.robotLocalToGlobal(point);
    const QPointF global = handle->mapToGlobal(local);
    auto device = std::make_unique<QPointingDevice>(
        QStringLiteral("ostrevan-ui-robot"), pointerId, QInputDevice::DeviceType::Mouse,
        QPointingDevice::PointerType::Generic,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);

    QMouseEvent hover(QEvent::MouseMove, local, local, global, Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier, device.get());
    QCoreApplication::sendEvent(handle, &hover);
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier, device.get());
    QCoreApplication::sendEvent(handle, &press);
    // A release names the button that changed but reports no buttons still held, as Qt expects
    // when the last one goes up.
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier, device.get());
    QCoreApplication::sendEvent(handle, &release);
    lastDevice = std::move(device);
}

QCoro::Task<> UiRobotInput::dispatchRobotPointerScroll(QPointF point, int intervalMs, int ticks,
                                                       double deltaY)
{
    const int count = std::clamp(ticks, 1, 60);
    // A delta of 420 in 10 ticks gives 42 pixels each, sent as pixel delta -42 and angle delta
    // -84; the sign flips because Qt counts a turn towards the user as negative.
    const double step = deltaY / count;
    for (int tick = 0; tick < count; ++tick) {
        if (markInput)
            markInput();
        // The window may have gone while the robot waited between ticks.
        if (QWindow *handle = inputWindow(space.window())) {
            const QPointF local = space.robotLocalToGlobal(point);
            const QPointF global = handle->mapToGlobal(local);
            QWheelEvent wheel(local, global, QPoint(0, -int(std::lround(step))),
                              QPoint(0, -int(std::lround(step * angleUnitsPerPixel))), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(handle, &wheel);
        }
        if (intervalMs > 0) {
            RobotSleeper wait = sleep;
            co_await wait(std::clamp(intervalMs, 1, 250));
        }
    }
}

} // namespace ostrevan
