#pragma once

#include "automation/robot/RobotSleeper.h"
#include "common/Json.h"

#include <QCoroTask>
#include <QPointF>

#include <optional>
#include <string>

namespace ostrevan {

class AppState;

// How many frames a move of `durationMs` takes and how long each frame settles: one frame per
// 16 ms (1..90 frames), each settling the duration's share (1..80 ms); a move of no duration is
// one frame without settling.
struct RobotMovePlan
{
    int frames = 1;
    int settleMs = 0;
};
RobotMovePlan robotMovePlan(int durationMs);

// The standard ease-in-out curve, cubic-bezier(0.42, 0, 0.58, 1), at `t` in 0..1.
double robotEaseInOut(double t);

// The robot's visible cursor: the plugin-data entry "uiRobot" that the robot overlay draws.
// Every write is one synchronous read-modify-write of that entry, in place, without notifying
// the workspace or saving; the overlay is told through its repaint-only signal.
class UiRobotCursor
{
public:
    static constexpr std::size_t trailLimit = 2500;

    UiRobotCursor(AppState &appState, RobotSleeper sleep);

    // Merges `patch` into the entry (a malformed entry is replaced); `visible` is the patch's or
    // true, `updatedAt` the local time. Waits `settleDelayMs` afterwards when it is positive.
    QCoro::Task<> setUiRobotState(Json patch, int settleDelayMs = 0);
    // An empty trail and an empty caption.
    QCoro::Task<> clearUiRobotTrail();
    // The stored position, or (52, 52) when there is none.
    QPointF currentUiRobotPoint() const;
    // The stored trail's points with `point` after them (only `point` when `reset`), at most
    // the newest trailLimit.
    Json nextRobotTrail(QPointF point, bool reset) const;

    struct MoveOptions
    {
        std::optional<std::string> carry;
        bool draw = false;
        bool pressed = false;
        bool resetTrail = false;
    };
    // Moves the cursor from where it is to `target` along the eased curve, frame by frame.
    QCoro::Task<> moveUiRobotToPoint(QPointF target, int durationMs, std::string label,
                                     MoveOptions options);
    QCoro::Task<> moveUiRobotToPoint(QPointF target, int durationMs, std::string label)
    {
        return moveUiRobotToPoint(target, durationMs, std::move(label), MoveOptions{});
    }

private:
    AppState &appState;
    RobotSleeper sleep;
};

} // namespace ostrevan
