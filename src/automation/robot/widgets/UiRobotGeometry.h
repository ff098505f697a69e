#pragma once

#include "automation/robot/RobotSleeper.h"

#include <QCoroTask>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

class RobotSpace;
class UiRobotInput;

// Where the robot finds a UI target on screen, whether a person could click it there, and how
// it is brought into view. Rectangles and points are robot coordinates (RobotSpace). Every id
// may carry one leading "#" and blanks around it; alias spellings fold to their canonical id.
class UiRobotGeometry
{
public:
    UiRobotGeometry(const RobotSpace &space, UiRobotInput &input, RobotSleeper sleep);
    ~UiRobotGeometry();

    // The first that exists: the live rectangle of the drawn control (canonical id, then the
    // id), the last measured one of the renderers, then of the shell; for three core ids, the
    // measured rectangle of the control that stands in for them.
    std::optional<QRectF> targetRectForTarget(const std::string &id) const;
    // The part of the target a person sees: clipped to the viewport and, for a drawn control,
    // to every widget around it (a control scrolled out of a panel is not visible although its
    // rectangle lies in the window). Visible only from 24 × 24 pixels of area.
    std::optional<QRectF> visibleRobotRectForTarget(const std::string &id) const;
    // The centre of the visible part, after bringing the target into view when needed. Throws
    // Failure "UI target is not visibly clickable in the current viewport: <id>".
    QCoro::Task<QPointF> visibleRobotPointForTarget(std::string id);
    // The centre of the visible part, else of the whole rectangle, else an estimate from the
    // id's words. Never fails.
    QPointF robotPointForTarget(const std::string &id) const;

    // Reveals the drawn control through the scroll areas around it (its leading edge at 35 %
    // of each one's viewport, innermost first); without a drawn control, the wheel fallback.
    // Whether the target ended up visible.
    QCoro::Task<bool> scrollRobotTargetIntoView(std::string id);
    // Up to 8 wheel passes of 720 pixels towards the target.
    QCoro::Task<bool> scrollRobotTargetRectIntoView(std::string id);

    static constexpr double minimumVisibleArea = 576;
    static constexpr double revealAlignment = 0.35;
    static constexpr int wheelPasses = 8;
    static constexpr double wheelPassDistance = 720;

private:
    struct Located
    {
        QRectF rect;
        QPointer<QWidget> element;
    };
    std::optional<Located> locate(const std::string &id) const;
    QWidget *liveElement(const std::string &id) const;
    void revealThroughScrollAreas(QWidget *element) const;

    const RobotSpace &space;
    UiRobotInput &input;
    RobotSleeper sleep;
    std::shared_ptr<int> life = std::make_shared<int>(0);
};

// The key and the canonical id of a target id as the robot is handed it.
struct RobotTargetKey
{
    std::string key;
    std::string canonical;
};
RobotTargetKey robotTargetKey(const std::string &id);

} // namespace ostrevan
