#pragma once

#include "automation/robot/RobotSleeper.h"
#include "common/Json.h"

#include <QCoroTask>
#include <QPointF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

class RuntimeRendererState;

// The UI robot's logical layer over the UI target registry of one renderer: which concrete
// target a step means, waiting for it, reading and writing its value the way a user's edit
// would, checking a step's expectations, the input that holds the focus, the core request inputs
// the robot typed, and robot clicks that the QA grid takes as captures.
class UiRobotTargets
{
public:
    // What this layer reaches outside the renderer engine.
    struct Hooks
    {
        // Whether a person could click the target where it is drawn.
        std::function<bool(const std::string &id)> visiblyClickable;
        // Runs an action map through the renderer's action interpreter.
        std::function<QCoro::Task<>(Json action)> runAction;
        // Stores the active request into the active request tab.
        std::function<void()> syncActiveRequestIntoFastTab;
        // The robot's viewport size (the capture boundary).
        std::function<QSizeF()> viewportSize;
    };

    UiRobotTargets(RuntimeRendererState &state, Hooks hooks, RobotSleeper sleep);

    // The concrete target id a step means (see the .cpp); `id` as passed when nothing matches.
    // Throws Failure with the expression's error for an invalid `targetIdPattern`.
    std::optional<std::string> resolveUiRobotTargetId(const Json &step,
                                                      const std::optional<std::string> &id);
    // Polls every 25 ms until the step's target resolves to something drawn or registered;
    // throws Failure "Timed out waiting for UI target: <name>" after `timeoutMs` (5000).
    QCoro::Task<std::string> waitForUiRobotTarget(Json step, std::optional<std::string> id);
    // The target's value as text. A secret input (a password, the AI builder's key) reads "".
    std::string uiRobotReadableTargetValue(const std::string &id);
    // Writes the value into the target as a user's edit would (text model, bind, recorder).
    QCoro::Task<> uiRobotWriteTargetValue(std::string id, std::string value);
    // Throws Failure with the first failing expectation of the step.
    void assertUiRobotTargetValue(const Json &step, const std::string &id);

    // The input whose text model holds the keyboard focus (in the order the inputs were made).
    std::optional<std::string> focusedInputTargetId() const;
    // The target's bind: its record's `bind`, else the input's bind, else "".
    std::string targetBind(const std::string &id);
    // Whether the target is a secret input whose value the robot never reads or copies.
    bool isSecretTarget(const std::string &id);

    // Remembers what the robot wrote into a core input (urlInput, bodyEditor, requestNameInput,
    // methodDropdown) of the active request; other ids are ignored.
    void rememberRobotCoreInputValue(const std::string &id, const std::string &value);
    // Writes the remembered core input values again (only while the request they were typed
    // into is still the active one).
    void reapplyRobotCoreInputValues();
    // Writes the focused input's text through its bind.
    void flushFocusedControllerBind();
    // The fixed bind path of a core input id; none for other ids.
    static std::optional<std::string> coreInputBind(const std::string &id);

    // A robot click at `point` taken as a QA-grid capture: whether it was.
    bool handleQaGridRobotPointClick(QPointF point);

private:
    std::string activeRequestId() const;

    RuntimeRendererState &state;
    Hooks hooks;
    RobotSleeper sleep;
    // Bind path -> last value the robot wrote, for the request whose id is beside it.
    std::vector<std::pair<std::string, std::string>> robotCoreInputValues;
    std::string robotCoreInputsRequestId;
};

} // namespace ostrevan
