#pragma once

#include "automation/robot/RobotSleeper.h"
#include "automation/robot/UiRobotCursor.h"
#include "automation/robot/widgets/RobotSpace.h"
#include "automation/robot/widgets/UiRobotGeometry.h"
#include "automation/robot/widgets/UiRobotInput.h"

#include <functional>
#include <optional>
#include <string>

namespace ostrevan {

class AppState;

// The UI robot's physical layer for one renderer: its coordinate space, where targets are and
// whether they can be clicked, its synthetic input and its visible cursor. Built only in
// development builds. Time goes through the sleeper it is given (and the system clock), so tests
// drive long moves without waiting for them.
class UiRobot
{
public:
    // `captureBoundary` may be null (renderers inside plugin dialogs): the window serves.
    // `markInput` stamps the renderer's and the program's input times.
    UiRobot(AppState &appState, QWidget *captureBoundary, QWidget *context,
            std::function<void()> markInput, RobotSleeper sleep = realRobotSleeper());

    RobotSpace space;
    UiRobotInput input;
    UiRobotGeometry geometry;
    UiRobotCursor cursor;

    struct MoveToTargetOptions
    {
        std::optional<std::string> carry;
        bool draw = false;
        int durationMs = 0;
        bool pressed = false;
        bool resetTrail = false;
    };
    // Moves the cursor to robotPointForTarget(id), captioned with `label` (the id without one).
    QCoro::Task<> moveUiRobotToTarget(std::string id, std::optional<std::string> label,
                                      MoveToTargetOptions options);
    QCoro::Task<> moveUiRobotToTarget(std::string id, std::optional<std::string> label = {})
    {
        return moveUiRobotToTarget(std::move(id), std::move(label), MoveToTargetOptions{});
    }
};

} // namespace ostrevan
