#include "automation/robot/widgets/UiRobot.h"

namespace ostrevan {

UiRobot::UiRobot(AppState &appState, QWidget *captureBoundary, QWidget *context,
                 std::function<void()> markInput, RobotSleeper sleep)
    : space(captureBoundary, context), input(space, sleep, std::move(markInput)),
      geometry(space, input, sleep), cursor(appState, sleep)
{}

QCoro::Task<> UiRobot::moveUiRobotToTarget(std::string id, std::optional<std::string> label,
                                           MoveToTargetOptions options)
{
    const QPointF point = geometry.robotPointForTarget(id);
    UiRobotCursor::MoveOptions move{std::move(options.carry), options.draw, options.pressed,
                                    options.resetTrail};
    co_await cursor.moveUiRobotToPoint(point, options.durationMs, label.value_or(id),
                                       std::move(move));
}

} // namespace ostrevan
