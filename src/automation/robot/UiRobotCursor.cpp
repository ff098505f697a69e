/*
 * Moves the robot's cursor by rewriting its plugin-data entry once per frame. moveUiRobotToPoint
 * takes the frame count and wait from robotMovePlan, eases each step with robotEaseInOut, and
 * hands a patch to setUiRobotState, which merges it, signals a repaint and waits. The stored entry
 * is the only memory of position and trail, so each move starts where the last write left the
 * cursor. Moves resume on this object after every wait, so it and the AppState must outlive them.
 */
#include "automation/robot/UiRobotCursor.h"

#include "automation/RobotPointerState.h"
#include "common/Clock.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <algorithm>
#include <cmath>

namespace ostrevan {

RobotMovePlan robotMovePlan(int durationMs)
{
    if (durationMs <= 0)
        return {};
    // 200 ms gives ceil(12.5) = 13 frames of 15 ms. Long moves hit both limits: 10000 ms gives 90
    // frames of 80 ms, so the waits add up to at most 7200 ms.
    const int frames = std::clamp(int(std::ceil(durationMs / 16.0)), 1, 90);
    const int settle = std::clamp(int(std::lround(double(durationMs) / frames)), 1, 80);
    return {frames, settle};
}

double robotEaseInOut(double t)
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    // x(s) = 3(1-s)^2 s x1 + 3(1-s) s^2 x2 + s^3 with x1 = 0.42, x2 = 0.58 rises steadily:
    // find s for x = t by bisection, then y(s) with y1 = 0, y2 = 1.
    constexpr double x1 = 0.42, x2 = 0.58, y1 = 0.0, y2 = 1.0;
    const auto bezier = [](double s, double p1, double p2) {
        const double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    // Sixty halvings narrow the interval to about the precision of a double. For t = 0.5 the
    // search ends at s = 0.5, where y = 0.375 + 0.125 = 0.5.
    double low = 0, high = 1, s = t;
    for (int i = 0; i < 60; ++i) {
        s = (low + high) / 2;
        if (bezier(s, x1, x2) < t)
            low = s;
        else
            high = s;
    }
    return bezier(s, y1, y2);
}

UiRobotCursor::UiRobotCursor(AppState &appState, RobotSleeper sleep)
    : appState(appState), sleep(std::move(sleep))
{}

QCoro::Task<> UiRobotCursor::setUiRobotState(Json patch, int settleDelayMs)
{
    // Works on a copy, so keys the patch does not name keep their stored values.
    const Json *current = findMember(appState.pluginData, pluginDataKey::uiRobot);
    Json state = current && current->is_object() ? *current : Json::object();
    // Every write that does not hide the cursor shows it.
    Json visible = true;
    if (patch.is_object()) {
        for (auto &[key, value] : patch.items()) {
            if (key == "visible")
                visible = std::move(value);
            else
                state[key] = std::move(value);
        }
    }
    state["visible"] = std::move(visible);
    state["updatedAt"] = nowIsoLocal();
    if (!appState.pluginData.is_object())
        appState.pluginData = Json::object();
    appState.pluginData[std::string(pluginDataKey::uiRobot)] = std::move(state);
    // Sent before the wait, so the overlay can draw this frame while it settles.
    Q_EMIT RobotPointerRepaint::instance().changed();
    if (settleDelayMs > 0) {
        // The copy lives in the coroutine frame, so the callable stays valid throughout the wait
        // even if this object goes away.
        RobotSleeper wait = sleep;
        co_await wait(settleDelayMs);
    }
}

// The position stays as stored, and since the patch has no `visible`, clearing also shows the
// cursor.
QCoro::Task<> UiRobotCursor::clearUiRobotTrail()
{
    // Built member by member: GCC 12 cannot keep an initializer list in a coroutine frame.
    Json patch = Json::object();
    patch["trail"] = Json::array();
    patch["label"] = "";
    co_await setUiRobotState(std::move(patch));
}

QPointF UiRobotCursor::currentUiRobotPoint() const
{
    const Json *state = findMember(appState.pluginData, pluginDataKey::uiRobot);
    const Json *x = state ? findMember(*state, "x") : nullptr;
    const Json *y = state ? findMember(*state, "y") : nullptr;
    // Each coordinate falls back on its own: a stored x of 10 without a numeric y gives (10, 52).
    return {x && x->is_number() ? x->get<double>() : 52.0,
            y && y->is_number() ? y->get<double>() : 52.0};
}

Json UiRobotCursor::nextRobotTrail(QPointF point, bool reset) const
{
    Json trail = Json::array();
    if (!reset) {
        const Json *state = findMember(appState.pluginData, pluginDataKey::uiRobot);
        const Json *stored = state ? findMember(*state, "trail") : nullptr;
        if (stored && stored->is_array()) {
            // Only the newest points survive the cut: skip the oldest before copying.
            std::size_t maps = 0;
            for (const Json &item : *stored)
                maps += item.is_object();
            // Leaves room for the new point: with 2500 stored maps one is skipped, and 2499 plus
            // the new one make 2500. Comparing first keeps the unsigned subtraction from wrapping
            // below zero.
            std::size_t skip = maps + 1 > trailLimit ? maps + 1 - trailLimit : 0;
            for (const Json &item : *stored) {
                if (!item.is_object())
                    continue;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                trail.push_back(item);
            }
        }
    }
    trail.push_back(Json{{"x", point.x()}, {"y", point.y()}});
    return trail;
}

QCoro::Task<> UiRobotCursor::moveUiRobotToPoint(QPointF target, int durationMs, std::string label,
                                                MoveOptions options)
{
    // Read once, so all frames are measured from the same start although each one overwrites the
    // stored position.
    const QPointF start = currentUiRobotPoint();
    const RobotMovePlan plan = robotMovePlan(durationMs);
    for (int i = 1; i <= plan.frames; ++i) {
        // Counting from 1 makes the last t exactly 1, which ends the move at the target. A plan of
        // one frame jumps there directly.
        double t = double(i) / plan.frames;
        if (t > 0 && t < 1)
            t = robotEaseInOut(t);
        const QPointF frame = start + (target - start) * t;
        Json patch = Json::object();
        patch["x"] = frame.x();
        patch["y"] = frame.y();
        patch["label"] = label;
        patch["pressed"] = options.pressed;
        // Without a carry the key is left out, so the merge keeps a stored one.
        if (options.carry)
            patch["carry"] = *options.carry;
        // Resetting on the first frame only lets later frames extend the new trail instead of
        // wiping it. When not drawing, the stored trail stays untouched.
        if (options.draw)
            patch["trail"] = nextRobotTrail(frame, options.resetTrail && i == 1);
        co_await setUiRobotState(std::move(patch), plan.settleMs);
    }
}

} // namespace ostrevan
