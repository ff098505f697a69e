#pragma once

#include "automation/robot/RobotSleeper.h"
#include "common/Json.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace ostrevan {

class RuntimeRendererState;
class UiRobot;
class UiRobotTargets;

// Performs the UI robot's steps in one renderer: clicks, typing, scrolling, dragging, copying,
// waiting and checking, with the visible cursor and the real window's input. Every failure is a
// Failure carrying its message; what a step did before it failed stays done.
class UiRobotStepRunner : public QObject
{
public:
    // What the runner reaches in the renderer's action runtime.
    struct Hooks
    {
        // Runs an action map through the renderer's action interpreter.
        std::function<QCoro::Task<>(Json action)> runAction;
        // Presses a target by id; fails for an unknown or untriggerable one.
        std::function<QCoro::Task<>(std::string id)> triggerUiTargetById;
        // Presses a core target by id (the send button starts a send).
        std::function<QCoro::Task<bool>(std::string id)> triggerCoreUiTarget;
        // Runs a plugin command with its extra context and waits for its result.
        std::function<QCoro::Task<Json>(std::string command, Json extraContext)> runCommand;
    };

    UiRobotStepRunner(RuntimeRendererState &state, UiRobot &robot, UiRobotTargets &targets,
                      Hooks hooks, RobotSleeper sleep);

    // A robot action map of the action interpreter: uiRobot.run / robot.run / test.runUiRobot
    // run its `steps`; uiRobot.move / .click / .type (and their aliases, uiRobot.setValue) run
    // one step made of the map.
    QCoro::Task<> runUiRobotAction(Json action);
    // One step; completes after its step delay. Writes `_actionElapsedMs` into `step`.
    QCoro::Task<> runUiRobotStep(Json &step);
    // The same on a copy of the map (for callers that hold no map of their own).
    QCoro::Task<> runUiRobotStepCopy(Json step);
    // A scenario: the steps in order, stopping at the first failure, which is rethrown.
    // `uiRobotLastRun` says "running" while it goes on and "passed" or "failed" (with the
    // failure's message and the failed step's index) at its end.
    QCoro::Task<> runUiRobotSteps(Json steps, bool capture, bool captureEveryStep,
                                  std::optional<std::string> runId);

private:
    QCoro::Task<> click(Json &step, const std::optional<std::string> &targetId);
    QCoro::Task<> setValue(Json &step, const std::optional<std::string> &targetId);
    QCoro::Task<> keyboardType(Json &step);
    QCoro::Task<> pressEnter(Json &step);
    QCoro::Task<> submit(Json &step, const std::optional<std::string> &targetId);
    QCoro::Task<> scroll(Json &step, const std::optional<std::string> &targetId);
    QCoro::Task<> drag(Json &step);
    QCoro::Task<> copy(Json &step, const std::optional<std::string> &targetId);
    QCoro::Task<> paste(Json &step, const std::optional<std::string> &targetId);
    // The text of the urlInput text model, "" when there is none.
    std::string urlControllerText() const;
    std::string activeUrl() const;
    void storeLastRun(Json run);

    RuntimeRendererState &state;
    UiRobot &robot;
    UiRobotTargets &targets;
    Hooks hooks;
    RobotSleeper sleep;
};

} // namespace ostrevan
