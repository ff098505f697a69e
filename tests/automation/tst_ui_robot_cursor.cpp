/*
 * Tests how the robot's cursor plans, eases and records its moves, with no window open. init()
 * gives a test function a new clock and app state, and cursor() joins them: the sleeper it passes
 * in stores the requested delay in `sleeps` and advances the clock. Tests drive the cursor through
 * awaitTask() and then read the delays in `sleeps`, the pointer stored under
 * pluginData["uiRobot"], or the repaint signal.
 */
#include "automation/RobotPointerState.h"
#include "automation/robot/UiRobotCursor.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"

#include <QSignalSpy>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;

// The robot's cursor: eased moves in frames that settle through the sleeper it is given (so a
// 10-second move takes no real time here), and writes that repaint the overlay without
// notifying the workspace.
class tst_UiRobotCursor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void movePlan_data();
    void movePlan();
    void easingFollowsTheStandardCurve();
    void movesSettleFrameByFrame();
    void firstMoveStartsAt52AndEndsOnTheTarget();
    void writesRepaintWithoutNotifying();
    void trailResetsAndKeepsTheNewest2500();

private:
    UiRobotCursor cursor();
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<CountingAppState> state;
    std::vector<int> sleeps;
};

void tst_UiRobotCursor::init()
{
    clock = std::make_unique<FakeClock>();
    state = std::make_unique<CountingAppState>();
    sleeps.clear();
}

void tst_UiRobotCursor::cleanup()
{
    state.reset();
    clock.reset();
}

// The sleeper captures the fixture, so it uses the clock and list that are current when it runs.
// The cursor writes into *state, so it must not be used after cleanup().
UiRobotCursor tst_UiRobotCursor::cursor()
{
    return UiRobotCursor(*state, [this](int ms) -> QCoro::Task<> {
        sleeps.push_back(ms);
        // Without this step the clock would stand still, and movesSettleFrameByFrame() could not
        // tell which frame wrote `updatedAt`.
        clock->advanceMillis(ms);
        co_return;
    });
}

void tst_UiRobotCursor::movePlan_data()
{
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("settle");
    QTest::newRow("0: one frame, no settling") << 0 << 1 << 0;
    QTest::newRow("negative") << -50 << 1 << 0;
    QTest::newRow("5") << 5 << 1 << 5;
    // The numbers fit a 16 ms step: 100 / 16 rounds up to 7 frames, and 100 / 7 rounds to 14 ms,
    // so the frames take 98 ms together.
    QTest::newRow("100") << 100 << 7 << 14;
    // The frame count stops at 90, and 5000 / 90 = 55.6 rounds to 56.
    QTest::newRow("5000") << 5000 << 90 << 56;
    // Here the settle time is capped too: 10000 / 90 would be 111 ms, so this move sleeps 90 * 80
    // = 7200 ms in all.
    QTest::newRow("10000") << 10000 << 90 << 80;
}

void tst_UiRobotCursor::movePlan()
{
    QFETCH(int, duration);
    QFETCH(int, frames);
    QFETCH(int, settle);
    const RobotMovePlan plan = robotMovePlan(duration);
    QCOMPARE(plan.frames, frames);
    QCOMPARE(plan.settleMs, settle);
}

void tst_UiRobotCursor::easingFollowsTheStandardCurve()
{
    QCOMPARE(robotEaseInOut(0), 0.0);
    QCOMPARE(robotEaseInOut(1), 1.0);
    QVERIFY(qAbs(robotEaseInOut(0.5) - 0.5) < 1e-9);
    // cubic-bezier(0.42, 0, 0.58, 1) is slow at both ends and symmetric.
    QVERIFY(robotEaseInOut(0.1) < 0.05);
    QVERIFY(qAbs(robotEaseInOut(0.25) + robotEaseInOut(0.75) - 1) < 1e-9);
    QVERIFY(qAbs(robotEaseInOut(0.25) - 0.1291) < 1e-3);
}

void tst_UiRobotCursor::movesSettleFrameByFrame()
{
    UiRobotCursor robot = cursor();
    awaitTask(robot.moveUiRobotToPoint(QPointF(400, 300), 5000, "moving"));
    QCOMPARE(sleeps, std::vector<int>(90, 56));
    // Every frame wrote the time it was written.
    QCOMPARE(state->pluginData["uiRobot"]["updatedAt"].get<std::string>(),
             isoLocal(clock->nowMicros() - 56'000));

    sleeps.clear();
    awaitTask(robot.moveUiRobotToPoint(QPointF(10, 10), 0, "jump"));
    // A move of 0 ms does not call the sleeper at all, not even with 0.
    QVERIFY(sleeps.empty());
    QCOMPARE(robot.currentUiRobotPoint(), QPointF(10, 10));
}

void tst_UiRobotCursor::firstMoveStartsAt52AndEndsOnTheTarget()
{
    UiRobotCursor robot = cursor();
    // With no pointer stored yet, the position falls back to (52, 52).
    QCOMPARE(robot.currentUiRobotPoint(), QPointF(52, 52));
    std::vector<QPointF> frames;
    QObject context;
    // The repaint signal comes from a shared instance that outlives this test. `context` is
    // declared last, so it is destroyed first and drops the connection before `frames` and `robot`
    // go.
    connect(&RobotPointerRepaint::instance(), &RobotPointerRepaint::changed, &context,
            [&] { frames.push_back(robot.currentUiRobotPoint()); });
    awaitTask(robot.moveUiRobotToPoint(QPointF(752, 52), 100, "go",
                                       {.carry = "item", .draw = true, .pressed = true}));
    QCOMPARE(frames.size(), std::size_t(7));
    // The first frame is already one seventh of the way in time. The start point gets no frame of
    // its own, and the eased share applies to the distance 752 - 52 = 700.
    const double firstT = robotEaseInOut(1.0 / 7);
    QVERIFY(qAbs(frames.front().x() - (52 + 700 * firstT)) < 1e-9);
    QCOMPARE(frames.back(), QPointF(752, 52));
    const Json &pointer = state->pluginData["uiRobot"];
    QCOMPARE(jsonText(pointer["pressed"]), QStringLiteral("true"));
    QCOMPARE(jsonText(pointer["carry"]), QStringLiteral("\"item\""));
    QCOMPARE(jsonText(pointer["label"]), QStringLiteral("\"go\""));
    // With `draw` set, a frame adds one trail point, so 7 frames leave 7 points and the start is
    // not among them.
    QCOMPARE(pointer["trail"].size(), std::size_t(7));

    // A move without `pressed` writes it as false.
    awaitTask(robot.moveUiRobotToPoint(QPointF(0, 0), 0, "back"));
    QCOMPARE(jsonText(state->pluginData["uiRobot"]["pressed"]), QStringLiteral("false"));
}

void tst_UiRobotCursor::writesRepaintWithoutNotifying()
{
    state->pluginData = json(R"({"uiRobot":{"visible":false,"x":5,"y":6,"clipboardLength":3}})");
    UiRobotCursor robot = cursor();
    QSignalSpy repaints(&RobotPointerRepaint::instance(), &RobotPointerRepaint::changed);
    QSignalSpy notifications(state.get(), &AppState::changed);

    awaitTask(robot.setUiRobotState(json(R"({"label":"hello"})"), 30));
    const Json &pointer = state->pluginData["uiRobot"];
    // A write without `visible` shows a hidden cursor; other fields stay.
    QCOMPARE(jsonText(pointer["visible"]), QStringLiteral("true"));
    QCOMPARE(pointer["x"].get<int>(), 5);
    QCOMPARE(pointer["clipboardLength"].get<int>(), 3);
    QCOMPARE(sleeps, std::vector<int>{30});
    // One write gives one repaint; the workspace sees no change signal, no save and no event.
    QCOMPARE(repaints.count(), 1);
    QCOMPARE(notifications.count(), 0);
    QCOMPARE(state->saves(), 0);
    QVERIFY(state->events.isEmpty());

    awaitTask(robot.setUiRobotState(json(R"({"visible":false})")));
    QCOMPARE(jsonText(state->pluginData["uiRobot"]["visible"]), QStringLiteral("false"));

    // A malformed entry is replaced.
    state->pluginData["uiRobot"] = "broken";
    awaitTask(robot.clearUiRobotTrail());
    // The text that stood in place of the object is gone, and the new entry has an empty trail and
    // an empty label.
    QCOMPARE(jsonText(state->pluginData["uiRobot"]["trail"]), QStringLiteral("[]"));
    QCOMPARE(jsonText(state->pluginData["uiRobot"]["label"]), QStringLiteral("\"\""));
}

void tst_UiRobotCursor::trailResetsAndKeepsTheNewest2500()
{
    Json trail = Json::array();
    for (int i = 0; i < 2600; ++i)
        trail.push_back(Json{{"x", i}, {"y", 0}});
    trail.push_back("not a point");
    state->pluginData["uiRobot"] = Json{{"trail", trail}, {"x", 0}, {"y", 0}};
    UiRobotCursor robot = cursor();

    const Json next = robot.nextRobotTrail(QPointF(9000, 1), false);
    QCOMPARE(next.size(), std::size_t(2500));
    // The text entry is dropped first, which leaves 2600 points plus the new one. Keeping the
    // newest 2500 of 2601 drops x = 0 to 100, so 101 is now the oldest.
    QCOMPARE(next.front()["x"].get<int>(), 101);
    QCOMPARE(next.back()["x"].get<double>(), 9000.0);

    UiRobotCursor::MoveOptions drawing;
    drawing.draw = true;
    drawing.resetTrail = true;
    awaitTask(robot.moveUiRobotToPoint(QPointF(100, 0), 100, "draw", drawing));
    const Json &drawn = state->pluginData["uiRobot"]["trail"];
    // The old trail is cleared once, at the start of the move. Clearing it at each frame would
    // leave 1 point here instead of 7.
    QCOMPARE(drawn.size(), std::size_t(7));
    QVERIFY(qAbs(drawn.front()["x"].get<double>() - 100 * robotEaseInOut(1.0 / 7)) < 1e-9);
}

// Nothing here needs a widget, so a QCoreApplication without a GUI is enough.
QTEST_GUILESS_MAIN(tst_UiRobotCursor)
#include "tst_ui_robot_cursor.moc"
