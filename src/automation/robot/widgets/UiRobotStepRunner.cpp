/*
 * Executes robot scripts given as JSON: a run walks its array in order, and a step is reduced to a
 * kind, a target id and its timings before the handler for that kind takes over. Handlers
 * typically check their arguments, move the drawn cursor, act through pointer events, text models,
 * binds or hooks, and then sleep the step's delay. The cursor only shows what happens; the effect
 * comes from the input object, the hooks or the renderer state. Because the runner may be
 * destroyed during a wait, the longer handlers hold a guarded pointer and return quietly once it
 * is null. A failing step throws, which ends the run; the failure is stored in the run's record
 * and then rethrown.
 */
#include "automation/robot/widgets/UiRobotStepRunner.h"

#include "automation/robot/UiRobotTargets.h"
#include "automation/robot/widgets/UiRobot.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "runtime/RendererActions.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetLookup.h"
#include "workspace/ApiRequest.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include <cmath>
#include <exception>
#include <initializer_list>

namespace ostrevan {
namespace {

// Slept after a step that gives no usable delay. An explicit 0 is a usable delay and stays 0.
constexpr int kDefaultStepDelayMs = 220;

// A number member cut to an integer; text is never parsed.
std::optional<int> integerOf(const Json &step, std::initializer_list<const char *> keys)
{
    // The first key that is present decides, even when its value is no number: a delayMs of "50"
    // beside a waitMs of 80 gives nothing, not 80. Numbers are cut towards zero, so 2.9 becomes 2
    // and -2.9 becomes -2.
    for (const char *key : keys) {
        if (const Json *value = findMember(step, key)) {
            if (value->is_number())
                return static_cast<int>(std::trunc(value->get<double>()));
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<double> numberOf(const Json &step, const char *key)
{
    const Json *value = findMember(step, key);
    if (value && value->is_number())
        return value->get<double>();
    return std::nullopt;
}

// Both coordinates must be numbers. A step with only x counts as having no point at all, so it
// needs a target id or fails in the handlers that require one of the two.
std::optional<QPointF> pointOf(const Json &step)
{
    const auto x = numberOf(step, "x");
    const auto y = numberOf(step, "y");
    if (!x || !y)
        return std::nullopt;
    return QPointF(*x, *y);
}

std::string idWithoutHash(std::string text)
{
    // Only one hash is removed, and the trim comes after it: "#send " becomes "send", while
    // "##send" keeps its second hash.
    if (!text.empty() && text.front() == '#')
        text.erase(0, 1);
    return trimmedText(text);
}

bool inside(const QRectF &viewport, QPointF point)
{
    // All four edges count as inside. In a viewport from 0 to 800 a point at x = 800 passes and
    // one at 800.5 does not.
    return point.x() >= viewport.left() && point.y() >= viewport.top() &&
           point.x() <= viewport.right() && point.y() <= viewport.bottom();
}

std::string pointText(const std::optional<QPointF> &point)
{
    if (!point)
        return {};
    return std::to_string(point->x()) + "," + std::to_string(point->y());
}

// The editable text field that holds the keyboard focus, or null.
QWidget *focusedEditableTextField()
{
    // The focus may sit on a child of the field, so the search climbs the parents. The first text
    // field met decides: a read-only one ends the search with null, even if an editable field lies
    // further up.
    for (QWidget *widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            return line->isReadOnly() ? nullptr : line;
        if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
            return plain->isReadOnly() ? nullptr : plain;
        if (auto *rich = qobject_cast<QTextEdit *>(widget))
            return rich->isReadOnly() ? nullptr : rich;
    }
    return nullptr;
}

// Empty for null and for any widget that is none of the three field classes.
QString fieldText(QWidget *field)
{
    if (auto *line = qobject_cast<QLineEdit *>(field))
        return line->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(field))
        return plain->toPlainText();
    if (auto *rich = qobject_cast<QTextEdit *>(field))
        return rich->toPlainText();
    return {};
}

// Replaces the field's whole content as a person's keyboard edit would, caret at the end.
void replaceAsUserEdit(QWidget *field, const QString &text)
{
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        // Inserting over a full selection replaces the text and keeps the undo history, which
        // setText would clear.
        line->selectAll();
        line->insert(text);
        line->setCursorPosition(static_cast<int>(text.size()));
        return;
    }
    // textCursor() hands out a copy. Its edits reach the document at once, but the visible caret
    // goes behind the new text only when the copy is set back, which is why the lambda returns it.
    auto replaceIn = [&](QTextCursor cursor) {
        cursor.select(QTextCursor::Document);
        cursor.insertText(text);
        return cursor;
    };
    if (auto *plain = qobject_cast<QPlainTextEdit *>(field))
        plain->setTextCursor(replaceIn(plain->textCursor()));
    else if (auto *rich = qobject_cast<QTextEdit *>(field))
        rich->setTextCursor(replaceIn(rich->textCursor()));
}

// The code points of a text, each as its own text (a surrogate pair stays together).
std::vector<QString> codePoints(const QString &text)
{
    std::vector<QString> points;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Four units holding a letter, a surrogate pair and a letter give three entries. A lone
        // surrogate, also one at the very end, becomes an entry of its own.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points.push_back(text.mid(i, 2));
            // Steps over the low half, which the entry above already holds.
            ++i;
        } else {
            points.push_back(text.mid(i, 1));
        }
    }
    return points;
}

// Runs `work` on the next turn of the event loop; a failure there is only logged.
void startInBackground(QObject *context, std::function<QCoro::Task<>()> work, std::string what)
{
    // The timer is tied to the context object, so work that has not started yet is dropped when
    // that object is destroyed. Work that has started is no longer tied to it and must check for
    // itself.
    QTimer::singleShot(0, context, [work = std::move(work), what = std::move(what)] {
        logUnwaited(work(), what);
    });
}

// A pointer click at `point`, then (when asked) 120 ms later a press of the target by id. The
// parameters live in the coroutine's frame, so it may outlive whoever started it.
QCoro::Task<> clickThenTrigger(UiRobotInput *input, QPointF point, bool thenTrigger,
                               std::function<QCoro::Task<>(std::string)> trigger, std::string id,
                               RobotSleeper pause, QPointer<QObject> life)
{
    // The input pointer is raw, so it is used only while the guard shows that the runner still
    // exists.
    if (!life)
        co_return;
    co_await input->dispatchRobotPointerClick(point);
    // Checked again because the click runs the application's own handlers, which may have
    // destroyed the runner.
    if (!thenTrigger || !life)
        co_return;
    co_await pause(120);
    if (life)
        co_await trigger(id);
}

// Builds a JSON object from key and value pairs; a key given twice keeps the later value.
Json patchOf(std::initializer_list<std::pair<const char *, Json>> members)
{
    Json patch = Json::object();
    for (const auto &[key, value] : members)
        patch[key] = value;
    return patch;
}

} // namespace

UiRobotStepRunner::UiRobotStepRunner(RuntimeRendererState &state, UiRobot &robot,
                                     UiRobotTargets &targets, Hooks hooks, RobotSleeper sleep)
    : state(state), robot(robot), targets(targets), hooks(std::move(hooks)), sleep(std::move(sleep))
{}

// The text in the urlInput model, empty when there is no such model. It can differ from the active
// request's url as long as no bind has carried it over, which is why the log lines print both.
std::string UiRobotStepRunner::urlControllerText() const
{
    TextModel *model = state.textModels().find("urlInput");
    return model ? model->text().toStdString() : std::string();
}

std::string UiRobotStepRunner::activeUrl() const
{
    return state.appState.activeRequest ? state.appState.activeRequest->url : std::string();
}

// Takes the step by value, so the caller's JSON need not outlive the task. The elapsed time is
// written into this copy and is lost with it; a caller that wants it must use runUiRobotStep.
QCoro::Task<> UiRobotStepRunner::runUiRobotStepCopy(Json step)
{
    co_await runUiRobotStep(step);
}

// Works on the caller's step by reference across every wait, so the step must stay alive and in
// place until the task ends. It is also an output: many kinds leave their time in
// _actionElapsedMs.
QCoro::Task<> UiRobotStepRunner::runUiRobotStep(Json &step)
{
    if (!step.is_object())
        throw Failure("Unsupported uiRobot action: ");
    const std::string kind = valueTextOrEmpty(firstPresentMember(step, {"action", "kind", "type"}));
    std::optional<std::string> targetId;
    if (const Json *given = firstPresentMember(step, {"targetId", "selector", "id"}))
        targetId = idWithoutHash(valueTextOrEmpty(given));
    targetId = targets.resolveUiRobotTargetId(step, targetId);
    // An id that ends up empty counts as no target, so the handlers need to test only the optional
    // before they turn to x and y.
    if (targetId && targetId->empty())
        targetId.reset();
    // A label that is present but empty stays a given label, so value_or puts no default text in
    // its place.
    const std::optional<std::string> label =
        findMember(step, "label") ? std::optional(textOr(step, "label", {})) : std::nullopt;
    const int stepDelay = integerOf(step, {"delayMs", "waitMs"}).value_or(kDefaultStepDelayMs);
    const int duration = integerOf(step, {"durationMs", "moveMs"}).value_or(0);
    const std::int64_t started = epochMillis();
    // Called before the closing sleep, so the step's delay is not part of the measured time.
    auto elapsed = [&] { step["_actionElapsedMs"] = epochMillis() - started; };

    // Names are compared whole and with case: "Click" is not "click" and ends in the failure at
    // the bottom.
    auto is = [&](std::initializer_list<const char *> kinds) {
        for (const char *name : kinds)
            if (kind == name)
                return true;
        return false;
    };

    if (is({"waitForTarget", "waitUntilTarget", "waitVisible"})) {
        co_await targets.waitForUiRobotTarget(step, targetId);
        elapsed();
        co_await sleep(stepDelay);
    } else if (is({"assert", "expect", "assertValue"})) {
        if (!targetId)
            throw Failure("uiRobot assert requires targetId");
        targets.assertUiRobotTargetValue(step, *targetId);
        elapsed();
        co_await sleep(stepDelay);
    } else if (is({"wait"})) {
        // A wait without a delay still lasts 220 ms. Its length comes from delayMs or waitMs, not
        // from durationMs, and no elapsed time is written.
        co_await sleep(stepDelay);
    } else if (is({"clearTrail", "uiRobot.clearTrail"})) {
        co_await robot.cursor.clearUiRobotTrail();
    } else if (is({"hide"})) {
        Json patch = patchOf({{"visible", false}, {"label", ""}});
        co_await robot.cursor.setUiRobotState(std::move(patch));
    } else if (is({"show"})) {
        Json patch = patchOf({{"visible", true}, {"label", label.value_or("robot")}});
        co_await robot.cursor.setUiRobotState(std::move(patch));
    } else if (is({"move"})) {
        std::optional<std::string> carry;
        // A missing carry is passed on as no value, distinct from an empty text given on purpose.
        if (findMember(step, "carry"))
            carry = textOr(step, "carry", {});
        const bool draw = isTrueMember(step, "draw") || isTrueMember(step, "trail");
        const bool reset = isTrueMember(step, "resetTrail") || isTrueMember(step, "clearTrail");
        if (targetId) {
            // The options are filled by position: carry, draw, duration, a flag that only the
            // second leg of a drag sets, and reset. Reordering the struct's members would silently
            // change the meaning of these lists.
            UiRobot::MoveToTargetOptions options{carry, draw, duration, false, reset};
            co_await robot.moveUiRobotToTarget(*targetId, label.value_or(*targetId),
                                               std::move(options));
        } else {
            // Each coordinate falls back to 48 on its own, so a step with only x = 200 moves to
            // (200, 48). Unlike a click, a move is not checked against the viewport.
            const QPointF to(numberOf(step, "x").value_or(48), numberOf(step, "y").value_or(48));
            UiRobotCursor::MoveOptions options{carry, draw, false, reset};
            co_await robot.cursor.moveUiRobotToPoint(to, duration, label.value_or("move"),
                                                     std::move(options));
        }
    } else if (is({"scrollIntoView", "ensureVisible"})) {
        if (!targetId)
            throw Failure("uiRobot scrollIntoView requires targetId");
        // The returned flag is not looked at, so a target that stays out of view does not fail the
        // step by that alone.
        co_await robot.geometry.scrollRobotTargetIntoView(*targetId);
        elapsed();
        co_await sleep(stepDelay);
    } else if (is({"scroll", "wheel"})) {
        co_await scroll(step, targetId);
    } else if (is({"drag", "dragPiece", "drag-piece"})) {
        co_await drag(step);
    } else if (is({"copy", "clipboard.copy"})) {
        co_await copy(step, targetId);
    } else if (is({"paste", "clipboard.paste"})) {
        co_await paste(step, targetId);
    } else if (is({"keyboardType", "typeText", "keyboard.type"})) {
        co_await keyboardType(step);
    } else if (is({"pressEnter", "keyboardEnter", "keyboard.enter"})) {
        co_await pressEnter(step);
    } else if (is({"type", "setValue", "ui.setValue"})) {
        co_await setValue(step, targetId);
    } else if (is({"submit", "enter", "ui.submit"})) {
        co_await submit(step, targetId);
    } else if (is({"click", "tap"})) {
        co_await click(step, targetId);
    } else {
        throw Failure("Unsupported uiRobot action: " + kind);
    }
}

namespace {

// The label and times of one step, read once when a handler starts, so later changes to the step
// do not affect them.
struct StepTiming
{
    std::optional<std::string> label;
    int stepDelay = kDefaultStepDelayMs;
    // Milliseconds of cursor travel. Zero or less means not given, and several handlers then use a
    // default of their own, such as 420 for submit and 900 for drag.
    int duration = 0;
    std::int64_t started = 0;
};

StepTiming timingOf(const Json &step)
{
    StepTiming timing;
    if (findMember(step, "label"))
        timing.label = textOr(step, "label", {});
    timing.stepDelay = integerOf(step, {"delayMs", "waitMs"}).value_or(kDefaultStepDelayMs);
    timing.duration = integerOf(step, {"durationMs", "moveMs"}).value_or(0);
    // The clock starts at the handler's entry, so the time that writeElapsed reports includes the
    // cursor's travel.
    timing.started = epochMillis();
    return timing;
}

// Must run before the closing sleep, or the step's delay would count as action time. A run that
// captures every step copies this member into its entry.
void writeElapsed(Json &step, const StepTiming &timing)
{
    step["_actionElapsedMs"] = epochMillis() - timing.started;
}

// Decides whether a click or scroll is started and left alone. Bare x and y run in the background
// unless the step has an await member; with await true they are waited for. A target is waited for
// unless await is false. A true nonBlocking or continue flag wins over await true.
bool runsInBackground(const Json &step, bool gavePoint, bool hasTarget, const char *continueKey)
{
    const Json *awaitMember = findMember(step, "await");
    if (gavePoint && !hasTarget && !awaitMember)
        return true;
    if (isTrueMember(step, "nonBlocking") || isTrueMember(step, continueKey))
        return true;
    // Only the boolean false counts; an await member of another type leaves the step waiting.
    return awaitMember && awaitMember->is_boolean() && !awaitMember->get<bool>();
}

} // namespace

// Clicks a target, a point, or a point that belongs to a target. The send button goes to a hook, a
// registered toggle is triggered by id, a captured grid point is handled by the targets object,
// and everything else becomes a real pointer click.
QCoro::Task<> UiRobotStepRunner::click(Json &step, const std::optional<std::string> &targetId)
{
    const StepTiming timing = timingOf(step);
    state.markPluginInput();
    const std::optional<QPointF> point = pointOf(step);
    if (!targetId && !point)
        throw Failure("uiRobot click requires targetId or visible x/y");
    const bool fallback = isTrueMember(step, "fallbackToCommand");
    if (targetId && isTrueMember(step, "commandOnly") && fallback)
        throw Failure(
            "uiRobot commandOnly shortcuts are disabled; use visible pointer and keyboard actions.");
    // A prefix test: every id that begins with appState matches, not just that one word.
    const bool appStateTarget = targetId && targetId->rfind("appState", 0) == 0;
    if (!appStateTarget) {
        // Done before the first wait and before any click, while the focus is still where the
        // previous step left it.
        targets.flushFocusedControllerBind();
        targets.reapplyRobotCoreInputValues();
    }
    QPointer<UiRobotStepRunner> guard(this);

    // The send button gets no pointer event: the cursor is shown pressed and the hook is called
    // with the full id, whichever of the two spellings was given. A point, a background flag or
    // useRegisteredToggle in the step has no effect on this path.
    if (targetId && (*targetId == "sendButton" || *targetId == "core.request.sendButton")) {
        state.actions().syncPluginManagerStateFromRenderer();
        UiRobot::MoveToTargetOptions move{std::nullopt, false, timing.duration, false, false};
        co_await robot.moveUiRobotToTarget(*targetId, timing.label.value_or("click " + *targetId),
                                           std::move(move));
        Json press = patchOf({{"pressed", true}});
        co_await robot.cursor.setUiRobotState(std::move(press));
        // A minimal wait between showing the pressed cursor and acting, which gives other work a
        // turn.
        co_await sleep(1);
        if (!guard)
            co_return;
        co_await hooks.triggerCoreUiTarget("core.request.sendButton");
        if (!guard)
            co_return;
        Json release = patchOf({{"pressed", false}, {"label", ""}});
        co_await robot.cursor.setUiRobotState(std::move(release));
        writeElapsed(step, timing);
        co_await sleep(timing.stepDelay);
        co_return;
    }

    // A quiet click shows neither travel nor a pressed cursor. Without durationMs the duration is
    // 0, so that is the normal case; 300 makes the click visible unless the target is an appState
    // one.
    const bool quiet = timing.duration <= 0 || appStateTarget;
    debugPrint("UI ROBOT CLICK target=" + targetId.value_or(std::string()) +
               " point=" + pointText(point) + " activeUrl=\"" + activeUrl() +
               "\" urlController=\"" + urlControllerText() + "\"");

    QPointF clickPoint;
    // A given point wins over the target's own position, and the visibility lookup with its
    // scrolling is skipped. The target id still serves for the cursor's travel and for the
    // trigger.
    if (point) {
        clickPoint = *point;
    } else {
        bool notVisible = false;
        try {
            clickPoint = co_await robot.geometry.visibleRobotPointForTarget(*targetId);
        } catch (const Failure &) {
            // Without fallbackToCommand an invisible target fails the step. With it the failure is
            // only noted, because C++ forbids co_await inside a catch block and the fallback has
            // to wait.
            if (!fallback)
                throw;
            notVisible = true;
        }
        if (notVisible) {
            const std::string id = *targetId;
            // The closure owns copies of the hook and the id, since it runs on a later turn when
            // this coroutine may be gone. The step does not wait for the trigger, so a failure in
            // it does not fail the step.
            startInBackground(this, [trigger = hooks.triggerUiTargetById, id] {
                return trigger(id);
            }, "uiRobot click fallback");
            writeElapsed(step, timing);
            co_await sleep(timing.stepDelay);
            co_return;
        }
        if (!guard)
            co_return;
    }
    // Applies to computed centres as well as given points, and reads the viewport only now, after
    // any scrolling has finished.
    if (!inside(robot.space.viewport(), clickPoint))
        throw Failure("uiRobot click point is outside the viewport");

    if (!quiet) {
        if (targetId) {
            UiRobot::MoveToTargetOptions move{std::nullopt, false, timing.duration, false, false};
            co_await robot.moveUiRobotToTarget(
                *targetId, timing.label.value_or("click " + *targetId), std::move(move));
        } else {
            co_await robot.cursor.moveUiRobotToPoint(clickPoint, timing.duration,
                                                     timing.label.value_or("click"));
        }
        Json press = patchOf({{"pressed", true}});
        co_await robot.cursor.setUiRobotState(std::move(press));
        co_await sleep(1);
        if (!guard)
            co_return;
        // Repeated because the cursor's travel and the wait let other code run since the first
        // call.
        targets.reapplyRobotCoreInputValues();
    }

    // The handler call stands last because it acts: it must not run for a targeted click or
    // without the flag. When it returns true the click is used up and no pointer event is sent.
    if (!targetId && point && isTrueMember(step, "qaGridCapture") &&
        targets.handleQaGridRobotPointClick(clickPoint)) {
        if (!quiet) {
            Json release = patchOf({{"pressed", false}, {"label", ""}});
            co_await robot.cursor.setUiRobotState(std::move(release));
        }
        writeElapsed(step, timing);
        co_await sleep(timing.stepDelay);
        co_return;
    }

    // The action is collected as a function so that the same code can either be awaited here or
    // started on a later turn.
    std::function<QCoro::Task<>()> work;
    bool toggle = false;
    if (targetId && isTrueMember(step, "useRegisteredToggle")) {
        const Json record = state.targetLookup().uiTargetRecordWithCurrentFallback(*targetId);
        const std::string type = lowerAscii(valueTextOrEmpty(findMember(record, "type")));
        // An accordion is a toggle by type alone, a section only when its record is also
        // collapsible. The type was lowered first, so "Accordion" matches too.
        toggle = type == "accordion" || (type == "section" && isTrueMember(record, "collapsible"));
    }
    const std::string id = targetId.value_or(std::string());
    auto trigger = hooks.triggerUiTargetById;
    if (toggle) {
        // A toggle is triggered by id and gets no pointer event, so nothing lying over it on
        // screen can take the click.
        work = [trigger, id] { return trigger(id); };
    } else {
        UiRobotInput *input = &robot.input;
        RobotSleeper pause = sleep;
        // With fallbackToCommand the trigger also follows a click that was delivered, provided
        // there is a target to trigger.
        const bool thenTrigger = targetId && fallback;
        QPointer<QObject> life(this);
        work = [input, clickPoint, thenTrigger, trigger, id, pause, life] {
            return clickThenTrigger(input, clickPoint, thenTrigger, trigger, id, pause, life);
        };
    }
    // In the background case the code below does not wait for the click, so the release of the
    // cursor may be shown before the click happens, and the elapsed time covers only the way up to
    // here.
    if (runsInBackground(step, point.has_value(), targetId.has_value(), "continueAfterClick"))
        startInBackground(this, std::move(work), "uiRobot click");
    else
        co_await work();
    if (!guard)
        co_return;
    if (!quiet) {
        Json release = patchOf({{"pressed", false}, {"label", ""}});
        co_await robot.cursor.setUiRobotState(std::move(release));
    }
    writeElapsed(step, timing);
    co_await sleep(timing.stepDelay);
}

// Puts a whole text into a target or into the field under a point. After the cursor's move the
// text goes to the target's model, if it has one, and then down exactly one path: a bind, a core
// input's bind, the ui.setValue action, or an edit of the focused field.
QCoro::Task<> UiRobotStepRunner::setValue(Json &step, const std::optional<std::string> &targetId)
{
    const StepTiming timing = timingOf(step);
    const std::optional<QPointF> point = pointOf(step);
    if (!targetId && !point)
        throw Failure("uiRobot type/setValue requires targetId or visible x/y");
    // Here value is looked for before text; keyboardType looks for text first.
    const std::string text = valueTextOrEmpty(firstPresentMember(step, {"value", "text"}));
    const std::string stepBind = trimmedText(valueTextOrEmpty(firstPresentMember(step, {"bind"})));
    // Checked before the cursor moves or anything is clicked, so a bad point leaves no trace.
    if (point && !inside(robot.space.viewport(), *point))
        throw Failure("uiRobot type point is outside the viewport");
    QPointer<UiRobotStepRunner> guard(this);
    const std::string typingLabel = "typing: " + text;
    if (targetId) {
        UiRobot::MoveToTargetOptions move{std::nullopt, false, 0, false, false};
        co_await robot.moveUiRobotToTarget(*targetId, typingLabel, std::move(move));
    } else {
        co_await robot.cursor.moveUiRobotToPoint(*point, timing.duration <= 0 ? 520 : timing.duration,
                                                 typingLabel);
        Json press = patchOf({{"pressed", true}});
        co_await robot.cursor.setUiRobotState(std::move(press));
        co_await sleep(1);
        if (!guard)
            co_return;
        // The real click gives the field under the point the focus that the edit further down
        // relies on.
        co_await robot.input.dispatchRobotPointerClick(*point);
        Json release = patchOf({{"pressed", false}});
        co_await robot.cursor.setUiRobotState(std::move(release));
    }
    if (!guard)
        co_return;
    const std::string id = targetId.value_or(std::string());
    // The model is set as well as the bind. Otherwise a later pressEnter or submit, which copies
    // the model's text into the bind, would bring the old text back.
    if (!id.empty())
        if (TextModel *model = state.textModels().find(id))
            model->setText(QString::fromStdString(text));
    // The step's own bind wins over the target's. It was trimmed above, so a bind of blanks counts
    // as not given.
    const std::string bind = !stepBind.empty() ? stepBind : (id.empty() ? "" : targets.targetBind(id));
    if (!bind.empty()) {
        state.writeBind(bind, text);
    } else if (const auto core = UiRobotTargets::coreInputBind(id)) {
        state.writeBind(*core, text);
    } else if (!point) {
        // Used for a target that has no bind and is no core input: the value is handed over as an
        // action, and the step waits for it.
        Json action = Json::object();
        action["__action"] = "ui.setValue";
        action["targetId"] = id;
        action["value"] = text;
        co_await hooks.runAction(std::move(action));
        if (!guard)
            co_return;
    } else {
        // No bind is known, so the widget itself is edited. Having no editable field in focus is
        // an error, since the text would otherwise be lost without notice.
        QWidget *field = focusedEditableTextField();
        if (!field)
            throw Failure("uiRobot coordinate type did not focus an editable text field");
        replaceAsUserEdit(field, QString::fromStdString(text));
    }
    if (!id.empty())
        targets.rememberRobotCoreInputValue(id, text);
    // Binds under this prefix cause no notification from here. For the others it is put off to the
    // next turn of the event loop, so listeners do not run in the middle of this step.
    if (bind.rfind("pluginData.variableImporter.draft.", 0) != 0) {
        QPointer<UiRobotStepRunner> later(this);
        AppState *app = &state.appState;
        RuntimeRendererState *engine = &state;
        QTimer::singleShot(0, this, [later, app, engine] {
            // Asked when the timer fires, because the state may have been disposed of since it was
            // set.
            if (later && !engine->isDisposed())
                app->notifyListeners();
        });
    }
    if (id == "urlInput" || bind == "activeRequest.url")
        debugPrint("UI ROBOT SET URL target=" + id + " bind=\"" + bind + "\" value=\"" + text +
                   "\" activeUrl=\"" + activeUrl() + "\" controller=\"" + urlControllerText() +
                   "\"");
    Json clear = patchOf({{"label", ""}});
    co_await robot.cursor.setUiRobotState(std::move(clear));
    co_await sleep(timing.stepDelay);
}

// Types into the focused field one code point at a time, each time replacing the whole content
// with the text so far. A field holding "ab" that is given "cd" shows "abc" and then "abcd"; with
// replace it shows "c" and then "cd". New text goes to the end, wherever the caret was.
QCoro::Task<> UiRobotStepRunner::keyboardType(Json &step)
{
    const StepTiming timing = timingOf(step);
    const std::string text = valueTextOrEmpty(firstPresentMember(step, {"text", "value"}));
    QPointer<UiRobotStepRunner> guard(this);
    // A point is optional. It is clicked first to move the focus; without one the field already in
    // focus is used.
    if (const std::optional<QPointF> point = pointOf(step)) {
        co_await robot.cursor.moveUiRobotToPoint(*point, timing.duration <= 0 ? 60 : timing.duration,
                                                 timing.label.value_or("type"));
        Json press = patchOf({{"pressed", true}});
        co_await robot.cursor.setUiRobotState(std::move(press));
        co_await robot.input.dispatchRobotPointerClick(*point);
        Json release = patchOf({{"pressed", false}});
        co_await robot.cursor.setUiRobotState(std::move(release));
        if (!guard)
            co_return;
    }
    // Guarded, because the field may be destroyed during the pauses between keys.
    QPointer<QWidget> field = focusedEditableTextField();
    const std::optional<std::string> inputId = targets.focusedInputTargetId();
    if (!field)
        throw Failure("uiRobot keyboardType requires a focused text field");
    QString current;
    if (!(isTrueMember(step, "replace") || isTrueMember(step, "clear"))) {
        // The model's text is preferred over the widget's as the starting content. A focused field
        // without a target id has no model to ask and supplies its own text.
        TextModel *model = inputId ? state.textModels().find(*inputId) : nullptr;
        current = model ? model->text() : fieldText(field);
    }
    // With 0 or less there is no pause at all, so the whole text goes in without giving the event
    // loop a turn.
    const int keyDelay = integerOf(step, {"keyDelayMs"}).value_or(1);
    for (const QString &codePoint : codePoints(QString::fromStdString(text))) {
        current += codePoint;
        replaceAsUserEdit(field, current);
        if (keyDelay > 0)
            co_await sleep(keyDelay);
        // Ends quietly when the runner or the field is gone; the bind then keeps its former value.
        if (!guard || !field)
            co_return;
    }
    // The bind is written once, after the last key, and not for the half-typed texts. A field that
    // is no known target changes only on screen.
    if (inputId) {
        const std::string bind = targets.targetBind(*inputId);
        if (!bind.empty())
            state.writeBind(bind, current.toStdString());
    }
    writeElapsed(step, timing);
    co_await sleep(timing.stepDelay);
}

namespace {

// The submit command of a record, else its change command, trimmed.
std::string submitCommandOf(const Json &record)
{
    // Blanks count as missing: a submitCommand of two spaces falls through to changeCommand. The
    // result is empty when neither holds a command.
    std::string command = trimmedText(valueTextOrEmpty(findMember(record, "submitCommand")));
    if (command.empty())
        command = trimmedText(valueTextOrEmpty(findMember(record, "changeCommand")));
    return command;
}

} // namespace

// Sends no key event. Enter is carried out by running the submit command of the focused target, so
// a field without a record or a command fails the step.
QCoro::Task<> UiRobotStepRunner::pressEnter(Json &step)
{
    const StepTiming timing = timingOf(step);
    const std::optional<std::string> id = targets.focusedInputTargetId();
    if (!id)
        throw Failure("uiRobot pressEnter requires a focused text field");
    const Json record = state.targetLookup().uiTargetRecordWithCurrentFallback(*id);
    if (!record.is_object())
        throw Failure("Focused UI target not found: " + *id);
    // Brings the bind up to the model's text before the command starts, so that the command works
    // with what was typed last.
    const std::string bind = targets.targetBind(*id);
    if (!bind.empty())
        if (TextModel *model = state.textModels().find(*id))
            state.writeBind(bind, model->text().toStdString());
    const std::string command = submitCommandOf(record);
    if (command.empty())
        throw Failure("Focused UI target has no submit command: " + *id);
    RuntimeRendererState *engine = &state;
    // The context is built when the callback is called, so it holds the values of that moment and
    // not of this one. The record is copied into the closure because this coroutine may have ended
    // by then. The call itself is not awaited.
    state.actions().runPluginCommandAfterInput(
        command,
        [engine, record] {
            Json projection = engine->targetLookup().uiTargetRegistryProjectionForNode(record);
            Json uiState = Json::object();
            const Json all = engine->actions().uiStateFromControllers();
            // Keeps only the values whose key is also in the projection: with a projection of a
            // and values for a and b, just a goes along.
            if (projection.is_object() && all.is_object())
                for (const auto &[key, value] : all.items())
                    if (projection.contains(key))
                        uiState[key] = value;
            Json context = Json::object();
            if (const Json *payload = findMember(record, "payload"))
                context["payload"] = *payload;
            context["uiState"] = std::move(uiState);
            // Moved only now, since the filter above still had to read it.
            context["uiTargetRegistry"] = std::move(projection);
            return context;
        },
        command);
    writeElapsed(step, timing);
    co_await sleep(timing.stepDelay);
}

// Runs a target's submit command and waits for its result, where pressEnter only sets the focused
// target's command going.
QCoro::Task<> UiRobotStepRunner::submit(Json &step, const std::optional<std::string> &targetId)
{
    const StepTiming timing = timingOf(step);
    if (!targetId)
        throw Failure("uiRobot submit requires targetId");
    Json record = state.targetLookup().uiTargetRecordWithCurrentFallback(*targetId);
    if (!record.is_object()) {
        // An id without a record can still be submitted when the step itself carries one of these
        // members; the step then serves as the record. A step with nothing but a payload passes
        // here and fails further down for want of a command.
        bool standsIn = false;
        for (const char *key : {"submitCommand", "changeCommand", "bind", "payload"})
            standsIn = standsIn || findMember(step, key);
        if (!standsIn)
            throw Failure("UI target not found: " + *targetId);
        record = step;
    }
    QPointer<UiRobotStepRunner> guard(this);
    UiRobot::MoveToTargetOptions move{std::nullopt, false,
                                      timing.duration <= 0 ? 420 : timing.duration, false, false};
    co_await robot.moveUiRobotToTarget(*targetId, timing.label.value_or("submit " + *targetId),
                                       std::move(move));
    if (!guard)
        co_return;
    // The record's own bind comes first, and the lookup by id serves only when that is blank.
    std::string bind = trimmedText(valueTextOrEmpty(findMember(record, "bind")));
    if (bind.empty())
        bind = targets.targetBind(*targetId);
    if (!bind.empty())
        if (TextModel *model = state.textModels().find(*targetId))
            state.writeBind(bind, model->text().toStdString());
    const std::string command = submitCommandOf(record);
    // By now the cursor has moved and the bind is written, so both remain changed when the command
    // turns out to be missing.
    if (command.empty())
        throw Failure("UI target has no submit command: " + *targetId);
    state.actions().syncPluginManagerStateFromRenderer();
    Json extra = Json::object();
    if (const Json *payload = findMember(record, "payload"))
        extra["payload"] = *payload;
    // All controller values go along here, while pressEnter narrows them to the target's
    // projection.
    extra["uiState"] = state.actions().uiStateFromControllers();
    Json result = co_await hooks.runCommand(command, std::move(extra));
    if (!guard)
        co_return;
    // Only an object or an array is passed on; a null, text or number as result is dropped.
    if (result.is_object() || result.is_array())
        co_await state.actions().handlePluginCommandResult(std::move(result), command);
    if (!guard)
        co_return;
    Json clear = patchOf({{"label", ""}});
    co_await robot.cursor.setUiRobotState(std::move(clear));
    co_await sleep(timing.stepDelay);
}

// Turns the wheel at a point or over a target. The position is settled before the cursor moves,
// and it stays the same for all ticks.
QCoro::Task<> UiRobotStepRunner::scroll(Json &step, const std::optional<std::string> &targetId)
{
    const StepTiming timing = timingOf(step);
    state.markPluginInput();
    const std::optional<QPointF> point = pointOf(step);
    if (!targetId && !point)
        throw Failure("uiRobot scroll requires targetId or visible x/y");
    QPointer<UiRobotStepRunner> guard(this);
    QPointF at;
    // A given point is taken as it is; a target may first be scrolled into view and then gives the
    // centre of its visible part.
    if (point)
        at = *point;
    else
        at = co_await robot.geometry.visibleRobotPointForTarget(*targetId);
    if (!guard)
        co_return;
    if (!inside(robot.space.viewport(), at))
        throw Failure("uiRobot scroll point is outside the viewport");
    if (targetId) {
        UiRobot::MoveToTargetOptions move{std::nullopt, false,
                                          timing.duration <= 0 ? 520 : timing.duration, false,
                                          false};
        co_await robot.moveUiRobotToTarget(*targetId, timing.label.value_or("scroll " + *targetId),
                                           std::move(move));
    } else if (timing.duration <= 0) {
        // Without a duration the cursor is put on the spot with a single patch instead of
        // travelling there.
        Json patch = patchOf({{"x", at.x()}, {"y", at.y()}, {"label", timing.label.value_or("scroll")}});
        co_await robot.cursor.setUiRobotState(std::move(patch));
    } else {
        co_await robot.cursor.moveUiRobotToPoint(at, timing.duration,
                                                 timing.label.value_or("scroll"));
    }
    if (!guard)
        co_return;
    const int interval = integerOf(step, {"intervalMs"}).value_or(0);
    // With the defaults 420 pixels are spread over 10 ticks of 42 without pauses. The count is
    // limited to 1..60 by the input object, so 500 ticks become 60 larger or smaller turns with
    // the same requested total.
    const int ticks = integerOf(step, {"ticks"}).value_or(10);
    // Kept when neither member is given, or when the one found is not a number. A negative amount
    // scrolls the other way.
    double delta = 420;
    if (const Json *given = firstPresentMember(step, {"deltaY", "amount"});
        given && given->is_number())
        delta = given->get<double>();
    UiRobotInput *input = &robot.input;
    // Everything is captured by value, since in the background case the scroll starts after this
    // coroutine has moved on.
    std::function<QCoro::Task<>()> work = [input, at, interval, ticks, delta] {
        return input->dispatchRobotPointerScroll(at, interval, ticks, delta);
    };
    if (runsInBackground(step, point.has_value(), targetId.has_value(), "continueAfterScroll"))
        startInBackground(this, std::move(work), "uiRobot scroll");
    else
        co_await work();
    if (!guard)
        co_return;
    writeElapsed(step, timing);
    co_await sleep(timing.stepDelay);
}

// Acts out a drag without any pointer press: the source is triggered by id, the cursor travels
// with the carried piece, and then the destination is triggered by id.
QCoro::Task<> UiRobotStepRunner::drag(Json &step)
{
    const StepTiming timing = timingOf(step);
    const std::string from = idWithoutHash(valueTextOrEmpty(
        firstPresentMember(step, {"fromTargetId", "from", "sourceTargetId", "source"})));
    const std::string to = idWithoutHash(valueTextOrEmpty(
        firstPresentMember(step, {"toTargetId", "to", "targetTargetId", "destination"})));
    if (from.empty() || to.empty())
        throw Failure("uiRobot dragPiece requires fromTargetId and toTargetId");
    const std::string carry = valueTextOrEmpty(firstPresentMember(step, {"carry", "piece"}));
    // The way to the source takes a third of this, rounded, and the way to the destination all of
    // it: 900 gives 300 and then 900, and 100 gives 33 and then 100.
    const int duration = timing.duration <= 0 ? 900 : timing.duration;
    QPointer<UiRobotStepRunner> guard(this);
    const std::string pickLabel = timing.label.value_or("pick " + from);
    UiRobot::MoveToTargetOptions toSource{std::nullopt, false,
                                          static_cast<int>(std::lround(duration / 3.0)), false,
                                          false};
    co_await robot.moveUiRobotToTarget(from, pickLabel, std::move(toSource));
    // The cursor shows the piece as held before the source is triggered, with 120 ms on either
    // side so that the pick-up can be seen.
    Json pick = patchOf({{"pressed", true}, {"carry", carry}, {"label", pickLabel}});
    co_await robot.cursor.setUiRobotState(std::move(pick));
    co_await sleep(120);
    if (!guard)
        co_return;
    co_await hooks.triggerUiTargetById(from);
    co_await sleep(120);
    if (!guard)
        co_return;
    UiRobot::MoveToTargetOptions toDestination{carry, false, duration, true, false};
    co_await robot.moveUiRobotToTarget(to, timing.label.value_or(from + " to " + to),
                                       std::move(toDestination));
    if (!guard)
        co_return;
    // Comes only after the cursor has arrived, and after the source's trigger has finished, since
    // that one was awaited.
    co_await hooks.triggerUiTargetById(to);
    if (!guard)
        co_return;
    // An empty carry takes the piece off the cursor again.
    Json drop = patchOf({{"pressed", false}, {"carry", ""}, {"label", ""}});
    co_await robot.cursor.setUiRobotState(std::move(drop));
    co_await sleep(timing.stepDelay);
}

QCoro::Task<> UiRobotStepRunner::copy(Json &step, const std::optional<std::string> &targetId)
{
    const StepTiming timing = timingOf(step);
    if (!targetId)
        throw Failure("uiRobot copy requires targetId");
    // A secret never reaches the clipboard.
    if (targets.isSecretTarget(*targetId))
        throw Failure("uiRobot copy refuses a secret input: " + *targetId);
    QPointer<UiRobotStepRunner> guard(this);
    UiRobot::MoveToTargetOptions move{std::nullopt, false,
                                      timing.duration <= 0 ? 120 : timing.duration, false, false};
    co_await robot.moveUiRobotToTarget(*targetId, timing.label.value_or("copy " + *targetId),
                                       std::move(move));
    if (!guard)
        co_return;
    // Read after the cursor's travel, so the copy holds the value at arrival and not the one at
    // the start of the step.
    const std::string value = targets.uiRobotReadableTargetValue(*targetId);
    QApplication::clipboard()->setText(QString::fromStdString(value));
    // The patch carries the length and not the text. It counts UTF-16 units, so one character
    // outside the basic plane adds 2.
    Json patch = patchOf({{"label", timing.label.value_or("copied")},
                          {"clipboardLength", static_cast<std::int64_t>(utf16Length(value))}});
    co_await robot.cursor.setUiRobotState(std::move(patch));
    writeElapsed(step, timing);
    co_await sleep(timing.stepDelay);
}

QCoro::Task<> UiRobotStepRunner::paste(Json &step, const std::optional<std::string> &targetId)
{
    const StepTiming timing = timingOf(step);
    if (!targetId)
        throw Failure("uiRobot paste requires targetId");
    QPointer<UiRobotStepRunner> guard(this);
    UiRobot::MoveToTargetOptions move{std::nullopt, false,
                                      timing.duration <= 0 ? 120 : timing.duration, false, false};
    co_await robot.moveUiRobotToTarget(*targetId, timing.label.value_or("paste " + *targetId),
                                       std::move(move));
    if (!guard)
        co_return;
    // Takes whatever the system clipboard holds at this moment, which need not come from a copy
    // step. An empty or non-text clipboard gives an empty text, and that is written too.
    const std::string text = QApplication::clipboard()->text().toStdString();
    co_await targets.uiRobotWriteTargetValue(*targetId, text);
    if (!guard)
        co_return;
    Json patch = patchOf({{"label", timing.label.value_or("pasted")},
                          {"clipboardLength", static_cast<std::int64_t>(utf16Length(text))}});
    co_await robot.cursor.setUiRobotState(std::move(patch));
    writeElapsed(step, timing);
    co_await sleep(timing.stepDelay);
}

// Entry for actions named by __action: either a whole run with its steps, or one of three single
// kinds, whose action object is itself used as the step.
QCoro::Task<> UiRobotStepRunner::runUiRobotAction(Json action)
{
    const std::string name = valueTextOrEmpty(firstPresentMember(action, {"__action"}));
    if (name == "uiRobot.run" || name == "robot.run" || name == "test.runUiRobot") {
        const Json *steps = findMember(action, "steps");
        if (!steps || !steps->is_array())
            throw Failure("uiRobot.run requires a steps array");
        // Setting record switches both flags on. With only captureEveryStep the first stays false
        // and the second is true.
        const bool capture = isTrueMember(action, "capture") || isTrueMember(action, "record");
        const bool every =
            isTrueMember(action, "captureEveryStep") || isTrueMember(action, "record");
        std::optional<std::string> runId;
        // A null runId is treated like a missing one, so it does not turn into a text.
        if (const Json *given = findMember(action, "runId"); given && !given->is_null())
            runId = valueTextOrEmpty(given);
        // A copy of its own, because the steps are changed during the run by the elapsed times
        // written into them.
        Json list = *steps;
        co_await runUiRobotSteps(std::move(list), capture, every, std::move(runId));
        co_return;
    }
    std::string kind;
    if (name == "uiRobot.move" || name == "robot.move")
        kind = "move";
    else if (name == "uiRobot.click" || name == "robot.click")
        kind = "click";
    else if (name == "uiRobot.type" || name == "robot.type" || name == "uiRobot.setValue")
        kind = "type";
    else
        throw Failure("Unsupported uiRobot action: " + name);
    // The name was copied out before this move. The action's remaining members, such as the target
    // id, serve as the step's members, and a former action member is overwritten.
    Json step = std::move(action);
    step["action"] = kind;
    co_await runUiRobotStep(step);
}

void UiRobotStepRunner::storeLastRun(Json run)
{
    // The run's record replaces the last one whole (no merge with an older run's keys).
    state.appState.pluginData.erase("uiRobotLastRun");
    state.appState.setPluginData("uiRobotLastRun", std::move(run), false);
}

// Runs the steps one after the other and stops at the first failure. The array is held by value
// for the whole task, which keeps the references handed to the steps valid across their waits.
QCoro::Task<> UiRobotStepRunner::runUiRobotSteps(Json steps, bool capture, bool captureEveryStep,
                                                 std::optional<std::string> runId)
{
    QPointer<UiRobotStepRunner> guard(this);
    const std::int64_t started = epochMillis();
    Json run = Json::object();
    run["status"] = "running";
    run["runId"] = runId ? Json(*runId) : Json(nullptr);
    run["startedAt"] = nowIsoLocal();
    run["stepCount"] = steps.is_array() ? steps.size() : 0;
    // In this method the flag is only noted in the record; captureEveryStep is the one that adds
    // an entry for each step.
    run["capture"] = capture;
    run["captureEveryStep"] = captureEveryStep;
    // Stored before the first step, so that a run under way can be seen as running. A copy is
    // passed because the record is completed below.
    storeLastRun(run);
    // Declared outside the try block, since after a failure it tells which step was being run.
    std::size_t index = 0;
    std::optional<std::string> failure;
    std::exception_ptr thrown;
    Json completed = Json::array();
    try {
        for (; index < steps.size(); ++index) {
            Json &step = steps[index];
            co_await runUiRobotStep(step);
            if (!guard)
                co_return;
            if (captureEveryStep) {
                Json entry = Json::object();
                entry["index"] = index;
                entry["action"] =
                    valueTextOrEmpty(firstPresentMember(step, {"action", "kind", "type"}));
                // Kinds that measure nothing, such as wait or drag, get an entry without
                // elapsedMs.
                if (const Json *ms = findMember(step, "_actionElapsedMs"))
                    entry["elapsedMs"] = *ms;
                completed.push_back(std::move(entry));
            }
        }
    } catch (const std::exception &error) {
        // Only noted here, so that the record can be finished before the caller learns of the
        // failure.
        failure = error.what();
        thrown = std::current_exception();
    }
    if (!guard)
        co_return;
    run["status"] = failure ? "failed" : "passed";
    run["finishedAt"] = nowIsoLocal();
    run["elapsedMs"] = epochMillis() - started;
    // When the third of five steps fails the index is 2: two steps are completed, and failedStep,
    // counted from zero, is also 2.
    run["completedSteps"] = failure ? index : steps.size();
    if (failure) {
        run["error"] = *failure;
        run["failedStep"] = index;
    }
    // Kept for a failed run as well; the list then ends with the last step that succeeded.
    if (captureEveryStep)
        run["steps"] = std::move(completed);
    storeLastRun(run);
    // Follows the final store, so listeners that look up the record find the finished run.
    state.appState.notifyListeners();
    // Last on purpose: the caller sees the original exception, but only once the failed run is on
    // record.
    if (thrown)
        std::rethrow_exception(thrown);
}

} // namespace ostrevan
