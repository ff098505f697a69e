#include "automation/robot/widgets/UiRobot.h"
#include "automation/widgets/InAppRobotOverlay.h"
#include "common/Failure.h"
#include "common/GlobalInput.h"
#include "runtime/ShellTargets.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

// Records the presses a widget receives: where, and from which pointing device.
class PressRecorder : public QObject
{
public:
    explicit PressRecorder(QWidget *watched) { watched->installEventFilter(this); }
    std::vector<QPointF> positions;
    std::vector<qint64> devices;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            positions.push_back(mouse->position());
            devices.push_back(mouse->pointingDevice()->systemId());
        }
        return false;
    }
};

// Counts the wheel events the application delivers.
class WheelCounter : public QObject
{
public:
    WheelCounter() { qApp->installEventFilter(this); }
    int windowWheels = 0;
    std::vector<int> angles;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel && watched->isWindowType()) {
            ++windowWheels;
            angles.push_back(static_cast<QWheelEvent *>(event)->angleDelta().y());
        }
        return false;
    }
};

} // namespace

// The robot's physical layer in a shown window: a capture boundary 10 pixels into the window,
// controls registered as drawn targets, and clicks and wheel turns that the window's own hit
// testing delivers.
class tst_UiRobotWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void visibilityNeeds24By24Pixels();
    void aHalfVisibleControlIsClickedInItsVisibleHalf();
    void aControlScrolledOutOfAPanelIsRevealedBeforeTheClick();
    void theWheelFallbackGivesUpAfter8Passes();
    void clicksTakePointerIdsFrom900000();
    void clicksRespectWhatLiesAbove();
    void coreIdsFallBackToTheirStandIns();
    void pointsWithoutRectanglesAreEstimated_data();
    void pointsWithoutRectanglesAreEstimated();
    void movingToATargetCaptionsItWithItsId();
    void cursorWritesRepaintTheOverlayWithoutNotifying();

private:
    QPushButton *addButton(const std::string &id, QRect geometry, QWidget *parent = nullptr);
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<QWidget> window;
    QWidget *boundary = nullptr;
    std::unique_ptr<UiRobot> robot;
    std::vector<int> sleeps;
    std::vector<std::string> registered;
};

void tst_UiRobotWidgets::init()
{
    clock = std::make_unique<FakeClock>();
    state = std::make_unique<CountingAppState>();
    window = std::make_unique<QWidget>();
    window->resize(820, 620);
    boundary = new QWidget(window.get());
    boundary->setGeometry(10, 10, 800, 600);
    sleeps.clear();
    robot = std::make_unique<UiRobot>(*state, boundary, boundary, [] { markGlobalInput(); },
                                      [this](int ms) -> QCoro::Task<> {
                                          sleeps.push_back(ms);
                                          co_return;
                                      });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_UiRobotWidgets::cleanup()
{
    for (const std::string &id : registered) {
        sharedTargetContexts().erase(id);
        sharedTargetRects().erase(id);
        shellTargetRects().erase(id);
    }
    registered.clear();
    robot.reset();
    window.reset();
    state.reset();
    clock.reset();
}

QPushButton *tst_UiRobotWidgets::addButton(const std::string &id, QRect geometry, QWidget *parent)
{
    auto *button = new QPushButton(QString::fromStdString(id), parent ? parent : boundary);
    button->setGeometry(geometry);
    button->show();
    sharedTargetContexts()[id] = button;
    registered.push_back(id);
    return button;
}

void tst_UiRobotWidgets::visibilityNeeds24By24Pixels()
{
    addButton("robotTest.small", QRect(100, 100, 20, 20));
    addButton("robotTest.exact", QRect(200, 100, 24, 24));
    QVERIFY(!robot->geometry.visibleRobotRectForTarget("robotTest.small"));
    QCOMPARE(robot->geometry.visibleRobotRectForTarget(" #robotTest.exact "),
             std::optional<QRectF>(QRectF(200, 100, 24, 24)));
    QCOMPARE(awaitTask(robot->geometry.visibleRobotPointForTarget("robotTest.exact")),
             QPointF(212, 112));

    try {
        awaitTask(robot->geometry.visibleRobotPointForTarget("robotTest.small"));
        QFAIL("a 20 x 20 control must not count as clickable");
    } catch (const Failure &failure) {
        QCOMPARE(QString::fromStdString(failure.what()),
                 QStringLiteral("UI target is not visibly clickable in the current viewport: "
                                "robotTest.small"));
    }

    // The same holds for a rectangle that was only measured: 20 x 20 in window coordinates.
    sharedTargetRects()["robotTest.measured"] = QRectF(310, 310, 20, 20);
    registered.push_back("robotTest.measured");
    QCOMPARE(robot->geometry.targetRectForTarget("robotTest.measured"),
             std::optional<QRectF>(QRectF(300, 300, 20, 20)));
    QVERIFY(!robot->geometry.visibleRobotRectForTarget("robotTest.measured"));
}

void tst_UiRobotWidgets::aHalfVisibleControlIsClickedInItsVisibleHalf()
{
    // Half of it lies beyond the boundary's right edge.
    QPushButton *button = addButton("robotTest.half", QRect(760, 200, 80, 40));
    PressRecorder presses(button);
    QSignalSpy clicked(button, &QPushButton::clicked);

    const QPointF point = awaitTask(robot->geometry.visibleRobotPointForTarget("robotTest.half"));
    QCOMPARE(point, QPointF(780, 220));
    awaitTask(robot->input.dispatchRobotPointerClick(point));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(presses.positions, std::vector<QPointF>{QPointF(20, 20)});
}

void tst_UiRobotWidgets::aControlScrolledOutOfAPanelIsRevealedBeforeTheClick()
{
    // A short sidebar with a long column of buttons; the target lies 40 buttons down, where the
    // window shows a decoy below the sidebar.
    auto *sidebar = new QScrollArea(boundary);
    sidebar->setGeometry(0, 0, 200, 150);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    QPushButton *target = nullptr;
    for (int i = 0; i < 60; ++i) {
        auto *button = new QPushButton(QStringLiteral("Item %1").arg(i));
        button->setFixedHeight(30);
        layout->addWidget(button);
        if (i == 10)
            target = button;
    }
    sidebar->setWidget(column);
    sidebar->show();
    sharedTargetContexts()["robotTest.sidebarItem"] = target;
    registered.push_back("robotTest.sidebarItem");
    QPushButton *decoy = addButton("robotTest.decoy", QRect(0, 150, 200, 400));
    decoy->lower();
    QCoreApplication::processEvents();

    // Drawn inside the window but outside the sidebar's viewport: not visible.
    const std::optional<QRectF> rect = robot->geometry.targetRectForTarget("robotTest.sidebarItem");
    QVERIFY(rect && rect->top() > 150 && rect->bottom() < 600);
    QVERIFY(!robot->geometry.visibleRobotRectForTarget("robotTest.sidebarItem"));

    QSignalSpy targetClicked(target, &QPushButton::clicked);
    QSignalSpy decoyClicked(decoy, &QPushButton::clicked);
    const QPointF point =
        awaitTask(robot->geometry.visibleRobotPointForTarget("robotTest.sidebarItem"));
    QVERIFY(sidebar->verticalScrollBar()->value() > 0);
    QVERIFY(point.y() < 150);
    // Its leading edge 35 % into the viewport.
    const QRect inViewport(target->mapTo(sidebar->viewport(), QPoint(0, 0)), target->size());
    const int viewportHeight = sidebar->viewport()->height();
    QVERIFY(qAbs(inViewport.top() - 0.35 * (viewportHeight - target->height())) <= 1);
    QCOMPARE(sleeps, std::vector<int>{8});

    awaitTask(robot->input.dispatchRobotPointerClick(point));
    QCOMPARE(targetClicked.count(), 1);
    QCOMPARE(decoyClicked.count(), 0);
}

void tst_UiRobotWidgets::theWheelFallbackGivesUpAfter8Passes()
{
    // Only a measured rectangle far below the viewport: nothing to reveal it through.
    sharedTargetRects()["robotTest.far"] = QRectF(100, 9000, 100, 40);
    registered.push_back("robotTest.far");
    WheelCounter wheels;
    setLastGlobalInputAt(0);

    QVERIFY(!awaitTask(robot->geometry.scrollRobotTargetIntoView("robotTest.far")));
    QCOMPARE(wheels.windowWheels, 8 * 8);
    // 720 pixels a pass in 8 ticks, towards the end of the content.
    QCOMPARE(wheels.angles.front(), -int(90 * UiRobotInput::angleUnitsPerPixel));
    QCOMPARE(sleeps, std::vector<int>(8, 8));
    QVERIFY(lastGlobalInputAt() > 0);

    // Above the viewport the wheel turns the other way; overlapping it, it does not turn.
    sharedTargetRects()["robotTest.far"] = QRectF(100, -900, 100, 40);
    wheels.angles.clear();
    QVERIFY(!awaitTask(robot->geometry.scrollRobotTargetRectIntoView("robotTest.far")));
    QVERIFY(wheels.angles.front() > 0);
    sharedTargetRects()["robotTest.far"] = QRectF(100, 300, 10, 10);
    wheels.windowWheels = 0;
    QVERIFY(!awaitTask(robot->geometry.scrollRobotTargetRectIntoView("robotTest.far")));
    QCOMPARE(wheels.windowWheels, 0);
    // Without any rectangle there is nothing to scroll towards.
    QVERIFY(!awaitTask(robot->geometry.scrollRobotTargetRectIntoView("robotTest.nowhere")));
    QCOMPARE(wheels.windowWheels, 0);
}

void tst_UiRobotWidgets::clicksTakePointerIdsFrom900000()
{
    QPushButton *button = addButton("robotTest.ids", QRect(50, 50, 100, 40));
    PressRecorder presses(button);
    QCOMPARE(robot->input.nextRobotPointerId(), 900000);
    awaitTask(robot->input.dispatchRobotPointerClick(QPointF(100, 70)));
    awaitTask(robot->input.dispatchRobotPointerClick(QPointF(100, 70)));
    QCOMPARE(presses.devices, (std::vector<qint64>{900000, 900001}));
    QCOMPARE(robot->input.nextRobotPointerId(), 900002);
}

void tst_UiRobotWidgets::clicksRespectWhatLiesAbove()
{
    QPushButton *button = addButton("robotTest.covered", QRect(50, 50, 100, 40));
    QSignalSpy clicked(button, &QPushButton::clicked);

    // The robot's own overlay lets the click through ...
    auto *overlay = new InAppRobotOverlay(*state, boundary);
    overlay->setGeometry(boundary->rect());
    overlay->show();
    awaitTask(robot->input.dispatchRobotPointerClick(QPointF(100, 70)));
    QCOMPARE(clicked.count(), 1);

    // ... a dialog's barrier does not.
    auto *barrier = new QWidget(boundary);
    barrier->setGeometry(boundary->rect());
    barrier->show();
    PressRecorder barrierPresses(barrier);
    awaitTask(robot->input.dispatchRobotPointerClick(QPointF(100, 70)));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(barrierPresses.positions.size(), std::size_t(1));
}

void tst_UiRobotWidgets::coreIdsFallBackToTheirStandIns()
{
    sharedTargetRects()["sendButton"] = QRectF(610, 40, 90, 36);
    registered.push_back("sendButton");
    QCOMPARE(robot->geometry.targetRectForTarget("core.request.sendButton"),
             std::optional<QRectF>(QRectF(600, 30, 90, 36)));
    // Alias spellings fold to the canonical id.
    QCOMPARE(robot->geometry.targetRectForTarget("# Send Button"),
             std::optional<QRectF>(QRectF(600, 30, 90, 36)));

    sharedTargetRects()["kvTable.Header.addButton"] = QRectF(20, 20, 30, 30);
    registered.push_back("kvTable.Header.addButton");
    QCOMPARE(robot->geometry.targetRectForTarget("core.headers.addButton"),
             std::optional<QRectF>(QRectF(10, 10, 30, 30)));
    sharedTargetRects()["headersEditor.addButton"] = QRectF(40, 40, 30, 30);
    registered.push_back("headersEditor.addButton");
    QCOMPARE(robot->geometry.targetRectForTarget("core.headers.addButton"),
             std::optional<QRectF>(QRectF(30, 30, 30, 30)));

    // A live control wins over what was measured, and the shell's rectangles come last.
    shellTargetRects()["robotTest.shell"] = QRectF(0, 0, 50, 50);
    registered.push_back("robotTest.shell");
    QCOMPARE(robot->geometry.targetRectForTarget("robotTest.shell"),
             std::optional<QRectF>(QRectF(-10, -10, 50, 50)));
    addButton("robotTest.shell", QRect(300, 300, 40, 40));
    QCOMPARE(robot->geometry.targetRectForTarget("robotTest.shell"),
             std::optional<QRectF>(QRectF(300, 300, 40, 40)));
}

void tst_UiRobotWidgets::pointsWithoutRectanglesAreEstimated_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QPointF>("expected");
    QTest::newRow("right panel") << "right panel" << QPointF(620, 180);
    QTest::newRow("plugin") << "robotTest.pluginThing" << QPointF(620, 180);
    QTest::newRow("left") << "robotTest.leftThing" << QPointF(180, 180);
    QTest::newRow("collection") << "robotTest.collectionX" << QPointF(180, 180);
    QTest::newRow("url") << "robotTest.urlBox" << QPointF(384, 96);
    QTest::newRow("send") << "robotTest.sendIt" << QPointF(624, 96);
    QTest::newRow("other") << "robotTest.other" << QPointF(400, 210);
}

void tst_UiRobotWidgets::pointsWithoutRectanglesAreEstimated()
{
    QFETCH(QString, id);
    QFETCH(QPointF, expected);
    QCOMPARE(robot->geometry.robotPointForTarget(id.toStdString()), expected);
}

void tst_UiRobotWidgets::movingToATargetCaptionsItWithItsId()
{
    // Beyond the viewport: the point is the centre of the whole rectangle.
    addButton("robotTest.offscreen", QRect(900, 100, 40, 40));
    UiRobot::MoveToTargetOptions options;
    options.durationMs = 160;
    awaitTask(robot->moveUiRobotToTarget("robotTest.offscreen", std::nullopt, options));
    QCOMPARE(robot->cursor.currentUiRobotPoint(), QPointF(920, 120));
    QCOMPARE(state->pluginData["uiRobot"]["label"].get<std::string>(),
             std::string("robotTest.offscreen"));
    QCOMPARE(sleeps, std::vector<int>(10, 16));
}

void tst_UiRobotWidgets::cursorWritesRepaintTheOverlayWithoutNotifying()
{
    InAppRobotOverlay overlay(*state);
    overlay.resize(300, 300);
    const auto alphaAt = [&overlay](int x, int y) {
        return qAlpha(overlay.grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y));
    };
    const auto drawnAt = [&](int x, int y) { return alphaAt(x, y) > 0; };
    QVERIFY(!drawnAt(200, 200));
    QSignalSpy notifications(state.get(), &AppState::changed);

    awaitTask(robot->cursor.moveUiRobotToPoint(QPointF(200, 200), 0, "", {}));
    QVERIFY(drawnAt(200, 200));
    // 17 pixels from the centre lies only the shadow of a disc at rest.
    QVERIFY(alphaAt(200 + 17, 200) < 255);
    QCOMPARE(notifications.count(), 0);
    QCOMPARE(state->saves(), 0);

    // Pressed, the disc grows to 1.22 over 90 ms.
    UiRobotCursor::MoveOptions down;
    down.pressed = true;
    awaitTask(robot->cursor.moveUiRobotToPoint(QPointF(200, 200), 0, "", down));
    QTRY_COMPARE(overlay.pressScale(), 1.22);
    QCOMPARE(alphaAt(200 + 17, 200), 255);
}

QTEST_MAIN(tst_UiRobotWidgets)
#include "tst_ui_robot_widgets.moc"
