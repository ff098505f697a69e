/*
 * Tests the robot's steps over a small window whose controls the fixture places itself. init()
 * builds the app state, plugin manager and renderer from kLayout, then the robot, its targets and
 * the step runner on top, and addButton() enters real buttons in the shared target tables. A step
 * goes in as JSON through runStep() or failureOf(). Its effects are read from the recorded sleeps,
 * the core triggers, Qt's own signals and pluginData. The shared tables outlive a test, so
 * cleanup() has to take the entries out again.
 */
#include "automation/robot/UiRobotTargets.h"
#include "automation/robot/UiRobotCursor.h"
#include "automation/robot/widgets/UiRobot.h"
#include "automation/robot/widgets/UiRobotStepRunner.h"
#include "common/Failure.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/AwaitTask.h"
#include "support/ComposedRenderer.h"
#include "support/FakeClock.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "workspace/ApiRequest.h"
#include "workspace/AppState.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;


namespace {

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// The fixture window's definition: six buttons, a bound input and a secret input, all drawn.
constexpr const char *kLayout = R"({"type":"column","id":"root","children":[
  {"type":"button","id":"pick-2","text":"Two"},
  {"type":"button","id":"pick-10","text":"Ten"},
  {"type":"button","id":"pick-3","text":"","label":""},
  {"type":"button","id":"pick-far","text":"Far"},
  {"type":"input","id":"nameField","bind":"pluginData.demo.name"},
  {"type":"input","id":"secretField","bind":"pluginData.demo.secret","obscureText":true},
  {"type":"button","id":"sendButton","text":"Send"}
]})";

// Counts the wheel events the window receives.
class WheelCounter : public QObject
{
public:
    // Installed on the application, the filter sees events for all its objects in this thread. Qt
    // removes it when the counter is destroyed.
    WheelCounter() { qApp->installEventFilter(this); }
    int wheels = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A wheel event reaches the QWindow first and is then passed on to widgets. Counting only
        // at the QWindow keeps one turn of the wheel from counting several times.
        if (event->type() == QEvent::Wheel && watched->isWindowType())
            ++wheels;
        // The event goes on to its receiver, so counting does not change what the step does.
        return false;
    }
};

} // namespace

// The robot's logical layer and step runner over a fixture window: a renderer engine built from
// a small definition, real buttons and an input standing in for its drawn controls, and a sleeper
// that moves a fake clock instead of waiting.
class tst_UiRobotStepsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void resolution_data();
    void resolution();
    void anInvalidPatternFailsWithItsOwnError();
    void readableValues_data();
    void readableValues();
    void aLongResponseReadsWhole();
    void assertions_data();
    void assertions();
    void aWaitWithTimeout0PollsOnceBeforeFailing();
    void qaGridCaptureMarksOneBox();
    void coreInputValuesStayWithTheirRequest();
    void kindsAreCaseSensitive();
    void theSendButtonPathStartsASend();
    void aClickOf300msGlidesIn19FramesThenPressesClicksAndReleases();
    void typingAnEmojiBetweenTwoLettersMakesThreeEdits();
    void copyRefusesASecretInput();
    void ticks100DispatchesAtMost60WheelEvents();
    void aFailingStepLeavesTheLastRunFailed();
    void aStoredRunningRunBecomesInterruptedAtLoad();

private:
    QPushButton *addButton(const std::string &id, QRect geometry, const QString &label = {});
    Json step(const char *jsonText) const { return json(jsonText); }
    // The step is a copy, so whatever the runner writes into it is lost here. A test that needs to
    // see that calls the runner with its own variable.
    void runStep(Json step) { awaitTask(runner->runUiRobotStep(step)); }
    // Returns a marker text when nothing is thrown, so a comparison with an expected message fails
    // with a readable difference.
    QString failureOf(Json step)
    {
        try {
            runStep(std::move(step));
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return u"<no failure>"_s;
    }

    // The members are declared in the order init() builds them. Later ones hold references to
    // earlier ones, so they must be destroyed in reverse.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    std::unique_ptr<QWidget> window;
    // Owned by `window` as its child; the pointer is stale from cleanup() until the next init().
    QWidget *boundary = nullptr;
    std::unique_ptr<UiRobot> robot;
    std::unique_ptr<UiRobotTargets> targets;
    std::unique_ptr<UiRobotStepRunner> runner;
    std::vector<int> sleeps;
    // Runs parallel to `sleeps`: entry i tells whether the cursor was shown as pressed when sleep
    // i began.
    std::vector<bool> pressedAtSleep;
    std::vector<std::string> triggered;
    std::vector<std::string> coreTriggered;
    // The ids that cleanup() must remove from the shared target tables.
    std::vector<std::string> registered;
};

// Places a button and enters it under `id` as both widget and rectangle. The rectangle is in the
// boundary's coordinates, and the boundary sits at the window's origin, so the two systems agree
// here.
QPushButton *tst_UiRobotStepsWidgets::addButton(const std::string &id, QRect geometry,
                                                const QString &label)
{
    auto *button = new QPushButton(label, boundary);
    button->setGeometry(geometry);
    button->show();
    sharedTargetContexts()[id] = button;
    sharedTargetRects()[id] = QRectF(geometry);
    registered.push_back(id);
    return button;
}

void tst_UiRobotStepsWidgets::init()
{
    clock = std::make_unique<FakeClock>();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    const Json layout = json(kLayout);
    manager->setAppDefinition(Json{{"title", "Fixture"}, {"layout", layout}});
    // The same layout goes to the manager as the app's definition and to the renderer to be built;
    // target resolution depends on an id being in the definition.
    renderer->build(layout);
    // In the registry and on screen, but not in the definition.
    RuntimeRendererState::uiTargetRegistry().set("pick-0", Json{{"targetId", "pick-0"}, {"type", "button"}});

    window = std::make_unique<QWidget>();
    window->resize(980, 620);
    boundary = new QWidget(window.get());
    // 960 pixels: 40 QA-grid columns of 24.
    boundary->setGeometry(0, 0, 960, 600);
    sleeps.clear();
    pressedAtSleep.clear();
    triggered.clear();
    coreTriggered.clear();
    RobotSleeper sleeper = [this](int ms) -> QCoro::Task<> {
        sleeps.push_back(ms);
        const Json *cursor = findMember(appState->pluginData, "uiRobot");
        // A missing cursor record or a `pressed` that is not a boolean counts as released.
        const Json *pressed = cursor ? findMember(*cursor, "pressed") : nullptr;
        pressedAtSleep.push_back(pressed && pressed->is_boolean() && pressed->get<bool>());
        clock->advanceMillis(ms);
        co_return;
    };
    robot = std::make_unique<UiRobot>(*appState, boundary, boundary, [] {}, sleeper);
    ActionRuntime &actions = renderer->composition.actions;
    UiRobotTargets::Hooks targetHooks;
    // Visible means that the robot finds a rectangle for the target. The lambda reads `robot` when
    // called, so the robot must live as long as the targets do.
    targetHooks.visiblyClickable = [this](const std::string &id) {
        return robot->geometry.visibleRobotRectForTarget(id).has_value();
    };
    // Captures a reference into the renderer's composition, so the targets and the runner have to
    // be gone before the renderer.
    targetHooks.runAction = [&actions](Json action) {
        return actions.interpreter.handlePluginActionResultAny(std::move(action));
    };
    targetHooks.viewportSize = [this] { return robot->space.captureBoundarySize(); };
    targets = std::make_unique<UiRobotTargets>(*renderer, targetHooks, sleeper);
    UiRobotStepRunner::Hooks runnerHooks;
    runnerHooks.runAction = targetHooks.runAction;
    runnerHooks.triggerUiTargetById = [this](std::string id) -> QCoro::Task<> {
        triggered.push_back(id);
        co_return;
    };
    // Records the id and reports it as handled, so a send is observed here without any network
    // traffic.
    runnerHooks.triggerCoreUiTarget = [this](std::string id) -> QCoro::Task<bool> {
        coreTriggered.push_back(id);
        co_return true;
    };
    runnerHooks.runCommand = [](std::string, Json) -> QCoro::Task<Json> { co_return Json(); };
    runner = std::make_unique<UiRobotStepRunner>(*renderer, *robot, *targets, runnerHooks, sleeper);

    addButton("pick-2", QRect(20, 20, 80, 30), u"Two"_s);
    addButton("pick-10", QRect(120, 20, 80, 30), u"Ten"_s);
    // Drawn without a label, like its empty text in the layout; the tests for empty values rely on
    // it.
    addButton("pick-3", QRect(220, 20, 80, 30));
    // Visible on screen like its neighbours, so only its absence from the definition can rule it
    // out.
    addButton("pick-0", QRect(320, 20, 80, 30));
    // Drawn, but beyond the boundary: not visibly clickable.
    addButton("pick-far", QRect(2000, 20, 80, 30), u"Far"_s);
    addButton("sendButton", QRect(420, 20, 80, 30), u"Send"_s);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_UiRobotStepsWidgets::cleanup()
{
    // The tables are cleared while the buttons still exist, so the next test cannot find a
    // rectangle or widget from this one.
    for (const std::string &id : registered) {
        sharedTargetContexts().erase(id);
        sharedTargetRects().erase(id);
    }
    registered.clear();
    // The reverse of the order in init(), because the runner uses the targets and the robot, and
    // those use the state and the window.
    runner.reset();
    targets.reset();
    robot.reset();
    window.reset();
    renderer.reset();
    manager.reset();
    appState.reset();
    clock.reset();
}

void tst_UiRobotStepsWidgets::resolution_data()
{
    QTest::addColumn<QByteArray>("stepJson");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");
    // A known id wins, trimmed, over the filters.
    QTest::newRow("known id with filters") << QByteArray(R"({"targetIdPrefix":"pick-"})")
                                           << u" nameField "_s << u"nameField"_s;
    // Text order, not numeric: "pick-10" before "pick-2"; "pick-0" (not in the definition) and
    // "pick-far" (not visible) never count.
    QTest::newRow("prefix in text order") << QByteArray(R"({"targetIdPrefix":"pick-"})") << QString()
                                          << u"pick-10"_s;
    QTest::newRow("registry only is never chosen")
        << QByteArray(R"({"targetIdPrefix":"pick-0"})") << QString() << QString();
    QTest::newRow("invisible is never chosen")
        << QByteArray(R"({"targetIdPrefix":"pick-f"})") << QString() << QString();
    // A null is compared as an empty text. Of the visible candidates only "pick-3" has one.
    QTest::newRow("value equals null matches empty")
        << QByteArray(R"({"targetIdPrefix":"pick-","targetValueEquals":null})") << QString()
        << u"pick-3"_s;
    // "ck-" matches inside the id, and "Tw" is found in "Two" but not in "Ten".
    QTest::newRow("value contains") << QByteArray(R"({"targetIdContains":"ck-","targetValueContains":"Tw"})")
                                    << QString() << u"pick-2"_s;
    // The pattern allows one digit, which rules out "pick-10"; of "pick-2" and "pick-3" the first
    // in text order is taken.
    QTest::newRow("pattern") << QByteArray(R"({"targetIdPattern":"^pick-[0-9]$"})") << QString()
                             << u"pick-2"_s;
    QTest::newRow("nothing matches: id as passed")
        << QByteArray(R"({"targetIdPrefix":"zzz"})") << u"ghost"_s << u"ghost"_s;
    // An id that is not known comes back untouched, with its trailing space, while the known id in
    // the first row is trimmed.
    QTest::newRow("no filters: unknown id as passed") << QByteArray("{}") << u"ghost "_s
                                                      << u"ghost "_s;
}

void tst_UiRobotStepsWidgets::resolution()
{
    QFETCH(QByteArray, stepJson);
    QFETCH(QString, id);
    QFETCH(QString, expected);
    std::optional<std::string> given;
    // A null QString in the table means that no id is given at all, which is not the same as an
    // empty one.
    if (!id.isNull())
        given = id.toStdString();
    const auto resolved = targets->resolveUiRobotTargetId(json(stepJson), given);
    // No result turns into a null QString, which is what the rows that choose nothing expect.
    QCOMPARE(resolved ? text(*resolved) : QString(), expected);
}

void tst_UiRobotStepsWidgets::anInvalidPatternFailsWithItsOwnError()
{
    // The expected text is taken from Qt itself, so the test does not depend on the wording of its
    // pattern errors.
    const QString expected = QRegularExpression(u"pick-("_s).errorString();
    QVERIFY(!expected.isEmpty());
    try {
        targets->resolveUiRobotTargetId(step(R"({"targetIdPattern":"pick-("})"), std::nullopt);
        QFAIL("an invalid pattern must fail");
    } catch (const Failure &failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), expected);
    }
}

void tst_UiRobotStepsWidgets::readableValues_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");
    QTest::newRow("status before any response") << u"response.statusCode"_s << QString();
    QTest::newRow("plugin data text") << u"pluginData.demo.name"_s << u"Ada"_s;
    QTest::newRow("plugin data number as JSON") << u"pluginData.demo.count"_s << u"3"_s;
    // The path is followed through objects only: "list.0" reads as empty although the list holds
    // "a".
    QTest::newRow("middle segment is a list") << u"pluginData.demo.list.0"_s << QString();
    QTest::newRow("missing segment") << u"pluginData.demo.none"_s << QString();
    // The field is bound to pluginData.demo.name, which holds "Ada", but the text in its model
    // comes first.
    QTest::newRow("input's text model") << u"nameField"_s << u"typed"_s;
    // The model holds "sk-123" in this test, so the empty result comes from the field being secret
    // and not from missing text.
    QTest::newRow("secret input reads nothing") << u"secretField"_s << QString();
    QTest::newRow("record text") << u"pick-2"_s << u"Two"_s;
    QTest::newRow("unknown") << u"ghost"_s << QString();
    QTest::newRow("active request url") << u"activeRequest.url"_s << u"http://127.0.0.1/x"_s;
}

void tst_UiRobotStepsWidgets::readableValues()
{
    QFETCH(QString, id);
    QFETCH(QString, expected);
    appState->pluginData["demo"] =
        Json{{"name", "Ada"}, {"count", 3}, {"list", Json::array({"a"})}, {"secret", "sk-123"}};
    appState->activeRequest->url = "http://127.0.0.1/x";
    renderer->textModels().modelFor("nameField").setText(u"typed"_s);
    renderer->textModels().modelFor("secretField").setText(u"sk-123"_s);
    QCOMPARE(text(targets->uiRobotReadableTargetValue(id.toStdString())), expected);
}

void tst_UiRobotStepsWidgets::aLongResponseReadsWhole()
{
    // The registry holds a long body apart from the records; the robot reads them whole.
    const std::string body(200 * 1024, 'r');
    appState->response = ApiResponse(200, {}, body);
    // Replaces the fixture's layout with a response viewer alone, after the response has been set.
    renderer->build(
        json(R"({"type":"column","id":"root","children":[{"type":"responseViewer"}]})"));
    // The body has no line break, so its first line is the whole body, and all three ids must give
    // the same 204800 characters.
    for (const char *id : {"responseViewer", "response.body", "response.body.line.1"})
        QVERIFY2(targets->uiRobotReadableTargetValue(id) == body, id);
}

void tst_UiRobotStepsWidgets::assertions_data()
{
    QTest::addColumn<QByteArray>("stepJson");
    QTest::addColumn<QString>("message");
    // Both keys are present and disagree. The actual value is "Two", so the step passes only if
    // `equals` is the one used.
    QTest::newRow("equals wins over value")
        << QByteArray(R"({"equals":"Two","value":"Nope"})") << QString();
    QTest::newRow("equals fails") << QByteArray(R"({"equals":"Three"})")
                                  << u"Assertion failed for pick-2: expected \"Three\", got \"Two\""_s;
    // A null expectation is a real one: it demands an empty value and is not treated as a missing
    // key.
    QTest::newRow("value null is empty") << QByteArray(R"({"value":null})")
                                         << u"Assertion failed for pick-2: expected \"\", got \"Two\""_s;
    QTest::newRow("contains fails")
        << QByteArray(R"({"contains":"x"})")
        << u"Assertion failed for pick-2: expected value containing \"x\", got \"Two\""_s;
    QTest::newRow("isEmpty fails") << QByteArray(R"({"isEmpty":true})")
                                   << u"Assertion failed for pick-2: expected empty value, got \"Two\""_s;
    QTest::newRow("notEmpty passes") << QByteArray(R"({"notEmpty":true})") << QString();
}

void tst_UiRobotStepsWidgets::assertions()
{
    QFETCH(QByteArray, stepJson);
    QFETCH(QString, message);
    // Stays null when nothing is thrown, which matches the rows that expect no message.
    QString failure;
    try {
        targets->assertUiRobotTargetValue(json(stepJson), "pick-2");
    } catch (const Failure &error) {
        failure = QString::fromUtf8(error.what());
    }
    QCOMPARE(failure, message);
    // Repeated for each row: "pick-3" has no text, so `notEmpty` must fail on it with its own
    // message.
    try {
        targets->assertUiRobotTargetValue(step(R"({"notEmpty":true})"), "pick-3");
        QFAIL("an empty value must fail notEmpty");
    } catch (const Failure &error) {
        QCOMPARE(QString::fromUtf8(error.what()), u"Assertion failed for pick-3: expected a value"_s);
    }
}

void tst_UiRobotStepsWidgets::aWaitWithTimeout0PollsOnceBeforeFailing()
{
    QCOMPARE(failureOf(step(R"({"action":"waitForTarget","targetId":"ghost","timeoutMs":0})")),
             u"Timed out waiting for UI target: ghost"_s);
    // Even with no time allowed, one 25 ms poll is made before the step gives up. The usual delay
    // after a step does not follow a failure.
    QCOMPARE(sleeps, std::vector<int>({25}));
    // Only filters: the name is the prefix.
    QCOMPARE(failureOf(step(R"({"action":"waitVisible","targetIdPrefix":"zzz","timeoutMs":60})")),
             u"Timed out waiting for UI target: zzz"_s);
    // A registered target completes at once, then the step delay.
    sleeps.clear();
    runStep(step(R"({"action":"waitForTarget","targetId":"nameField"})"));
    // 220 ms is the delay after a step that names none. No 25 ms poll comes before it, since the
    // target was found at the first look.
    QCOMPARE(sleeps, std::vector<int>({220}));
}

void tst_UiRobotStepsWidgets::qaGridCaptureMarksOneBox()
{
    appState->pluginData["qaGridPlugin"] =
        Json{{"enabled", true}, {"captureClicks", true}, {"cellSize", 24}};
    // With cells of 24 pixels, x = 47.9 lies in column 1 and y = 10 in row 0. Boxes are numbered
    // from 1 along rows of 40, so this is 0 * 40 + 1 + 1 = box 2.
    QVERIFY(targets->handleQaGridRobotPointClick(QPointF(47.9, 10)));
    // A reference into the live state, so the check after the click step below sees what that step
    // wrote.
    const Json &grid = appState->pluginData.at("qaGridPlugin");
    QCOMPARE(jsonText(grid.at("hidden")), jsonText(Json{{"box2", true}}));
    QCOMPARE(grid.at("lastClick").at("boxId").get<int>(), 2);
    QCOMPARE(grid.at("lastClick").at("x").get<int>(), 1);
    QCOMPARE(grid.at("lastClick").at("y").get<int>(), 0);
    QCOMPARE(grid.at("lastClick").at("cellSize").get<int>(), 24);

    // Through a click step at a point: no click reaches the window.
    QPushButton *under = addButton("gridUnder", QRect(0, 100, 200, 100), u"under"_s);
    QSignalSpy clicked(under, &QPushButton::clicked);
    runStep(step(R"({"action":"click","x":30,"y":130,"qaGridCapture":true,"await":true})"));
    // Lets a queued click arrive before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(clicked.count(), 0);
    // The point (30, 130) is in column 1 and row 5, so its number is 5 * 40 + 1 + 1 = 202.
    QVERIFY(grid.at("hidden").contains("box202"));

    // A grid that does not capture clicks takes nothing.
    appState->pluginData["qaGridPlugin"]["captureClicks"] = false;
    QVERIFY(!targets->handleQaGridRobotPointClick(QPointF(10, 10)));
}

void tst_UiRobotStepsWidgets::coreInputValuesStayWithTheirRequest()
{
    // The value is kept together with the request that is active now; the rest of the test depends
    // on that pairing.
    targets->rememberRobotCoreInputValue("urlInput", "http://typed.example/");
    // Not one of the core inputs, so it must leave no trace when the values are applied again.
    targets->rememberRobotCoreInputValue("nameField", "ignored");
    // Stands for something that resets the URL after the robot has typed it; applying the values
    // again must bring the typed one back.
    appState->activeRequest->url = "http://reset.example/";
    targets->reapplyRobotCoreInputValues();
    QCOMPARE(text(appState->activeRequest->url), u"http://typed.example/"_s);

    // Another request becomes active: the values typed into the first never reach it.
    auto other = std::make_shared<ApiRequest>("other", "Other", "GET", "http://other.example/",
                                              HeaderMap{}, "");
    appState->activeRequest = other;
    targets->reapplyRobotCoreInputValues();
    QCOMPARE(text(appState->activeRequest->url), u"http://other.example/"_s);
}

void tst_UiRobotStepsWidgets::kindsAreCaseSensitive()
{
    // The button exists, so only the capital letter can make this step fail.
    QCOMPARE(failureOf(step(R"({"action":"Click","targetId":"pick-2"})")),
             u"Unsupported uiRobot action: Click"_s);
    QCOMPARE(failureOf(step(R"({"action":"click"})")),
             u"uiRobot click requires targetId or visible x/y"_s);
    QCOMPARE(failureOf(step(R"({"action":"assert"})")), u"uiRobot assert requires targetId"_s);
    // Refused even with `fallbackToCommand` set and a target that could be clicked.
    QCOMPARE(failureOf(step(R"({"action":"click","targetId":"pick-2","commandOnly":true,"fallbackToCommand":true})")),
             u"uiRobot commandOnly shortcuts are disabled; use visible pointer and keyboard actions."_s);
    // "wait" with a text delay ignores it.
    sleeps.clear();
    runStep(step(R"({"action":"wait","delayMs":"500"})"));
    runStep(step(R"({"action":"wait","waitMs":40})"));
    runStep(step(R"({"action":"wait","delayMs":0})"));
    // A delay given as text falls back to 220 ms, while a numeric 0 is kept and still reaches the
    // sleeper as a sleep of 0.
    QCOMPARE(sleeps, std::vector<int>({220, 40, 0}));
}

void tst_UiRobotStepsWidgets::theSendButtonPathStartsASend()
{
    QPushButton *send = qobject_cast<QPushButton *>(sharedTargetContexts()["sendButton"].data());
    QSignalSpy clicked(send, &QPushButton::clicked);
    // The leading "#" is dropped, and the plain id is mapped to "core.request.sendButton".
    Json action = step(R"({"action":"click","targetId":"#sendButton"})");
    // Calls the runner directly with a named step, because the runner writes `_actionElapsedMs`
    // into it and runStep() would lose that with its copy.
    awaitTask(runner->runUiRobotStep(action));
    QCOMPARE(coreTriggered, std::vector<std::string>({"core.request.sendButton"}));
    // Not a pointer click: the send itself was started.
    QCOMPARE(clicked.count(), 0);
    QVERIFY(action.contains("_actionElapsedMs"));
    // The last sleep is the ordinary delay after a step.
    QCOMPARE(sleeps.back(), 220);
}

void tst_UiRobotStepsWidgets::aClickOf300msGlidesIn19FramesThenPressesClicksAndReleases()
{
    QPushButton *button = qobject_cast<QPushButton *>(sharedTargetContexts()["pick-2"].data());
    QSignalSpy clicked(button, &QPushButton::clicked);
    runStep(step(R"({"action":"click","targetId":"pick-2","durationMs":300})"));
    QCOMPARE(clicked.count(), 1);
    const RobotMovePlan plan = robotMovePlan(300);
    // 300 / 16 = 18.75 rounds up to 19 frames; 300 / 19 = 15.8 then gives 16 ms for each.
    QCOMPARE(plan.frames, 19);
    // 19 frames, the 1 ms after the press (pressed), then the step delay (released).
    QCOMPARE(int(sleeps.size()), 19 + 2);
    for (int i = 0; i < 19; ++i) {
        QCOMPARE(sleeps[i], plan.settleMs);
        QVERIFY(!pressedAtSleep[i]);
    }
    // The cursor stays pressed across this short sleep, so the press can be seen before the
    // release.
    QCOMPARE(sleeps[19], 1);
    QVERIFY(pressedAtSleep[19]);
    QCOMPARE(sleeps[20], 220);
    QVERIFY(!pressedAtSleep[20]);

    // The default duration is quiet: no frames, no press.
    sleeps.clear();
    pressedAtSleep.clear();
    runStep(step(R"({"action":"click","targetId":"pick-2"})"));
    // The spy keeps counting over both steps, so the quiet click has added exactly one.
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(sleeps, std::vector<int>({220}));
}

// The field is not registered as a target: these steps type into whichever text field has the
// focus.
void tst_UiRobotStepsWidgets::typingAnEmojiBetweenTwoLettersMakesThreeEdits()
{
    auto *field = new QLineEdit(boundary);
    field->setGeometry(20, 200, 300, 30);
    field->show();
    field->setText(u"x"_s);
    // A widget gets the keyboard focus only in an active window, and activation takes time, so the
    // focus is waited for.
    window->activateWindow();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    // Unlike textChanged, textEdited is not sent for setText(), so only edits made the way a user
    // makes them are counted.
    QSignalSpy edits(field, &QLineEdit::textEdited);
    Json typing = Json::object();
    typing["action"] = "keyboardType";
    // The literal is split before "b" because a hex escape takes in all hex digits that follow,
    // and "b" is one.
    typing["text"] = "a\xF0\x9F\x98\x80" "b";
    runStep(typing);
    // One edit is made for each code point. The emoji takes two QChars, so typing by QChar would
    // give 4 edits.
    QCOMPARE(edits.count(), 3);
    QCOMPARE(field->text(), u"xa\U0001F600b"_s);
    // The second edit already holds the whole emoji, never half of its surrogate pair.
    QCOMPARE(edits.at(1).at(0).toString(), u"xa\U0001F600"_s);

    // replace: from the empty text.
    runStep(step(R"({"action":"typeText","text":"z","replace":true})"));
    QCOMPARE(field->text(), u"z"_s);
    // Without a focused field there is nowhere to type, and the step must fail instead of dropping
    // the text.
    field->clearFocus();
    QCOMPARE(failureOf(step(R"({"action":"keyboardType","text":"q"})")),
             u"uiRobot keyboardType requires a focused text field"_s);
}

void tst_UiRobotStepsWidgets::copyRefusesASecretInput()
{
    // The secret is placed in both the bound data and the text model, so the refusal is tested
    // with a value present in each.
    appState->pluginData["demo"] = Json{{"secret", "sk-123"}};
    renderer->textModels().modelFor("secretField").setText(u"sk-123"_s);
    const QString failure = failureOf(step(R"({"action":"copy","targetId":"secretField"})"));
    // The error text can end up in the stored run record, so it must not contain the value.
    QVERIFY(!failure.contains(u"sk-123"_s));
    QVERIFY(failure.startsWith(u"uiRobot copy refuses a secret input"_s));
    QCOMPARE(failureOf(step(R"({"action":"copy"})")), u"uiRobot copy requires targetId"_s);
}

void tst_UiRobotStepsWidgets::ticks100DispatchesAtMost60WheelEvents()
{
    WheelCounter counter;
    runStep(step(R"({"action":"scroll","x":100,"y":300,"ticks":100,"await":true})"));
    // The 100 ticks are cut to 60, and the exact count also shows that none of those 60 is lost.
    QCOMPARE(counter.wheels, 60);
    QCOMPARE(failureOf(step(R"({"action":"scroll"})")),
             u"uiRobot scroll requires targetId or visible x/y"_s);
    // The window is 980 pixels wide, so x = 5000 is outside. A "wheel" step reports its errors
    // under the name "scroll".
    QCOMPARE(failureOf(step(R"({"action":"wheel","x":5000,"y":10})")),
             u"uiRobot scroll point is outside the viewport"_s);
}

void tst_UiRobotStepsWidgets::aFailingStepLeavesTheLastRunFailed()
{
    // The middle step fails for its capital letter, and the steps around it have different delays,
    // so `sleeps` shows which of them ran.
    Json steps = json(R"([{"action":"wait","delayMs":0},{"action":"Click","targetId":"pick-2"},
                          {"action":"wait","delayMs":5}])");
    std::string status;
    QString failure;
    try {
        awaitTask(runner->runUiRobotSteps(steps, false, false, std::string("run-1")));
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    QCOMPARE(failure, u"Unsupported uiRobot action: Click"_s);
    const Json &run = appState->pluginData.at("uiRobotLastRun");
    QCOMPARE(text(run.at("status").get<std::string>()), u"failed"_s);
    QCOMPARE(text(run.at("error").get<std::string>()), u"Unsupported uiRobot action: Click"_s);
    // Steps are counted from 0, so the second one is 1.
    QCOMPARE(run.at("failedStep").get<int>(), 1);
    QCOMPARE(text(run.at("runId").get<std::string>()), u"run-1"_s);
    // The step after the failure never ran.
    QCOMPARE(sleeps, std::vector<int>({0}));

    // A passing run replaces the record whole.
    awaitTask(runner->runUiRobotSteps(json(R"([{"action":"wait","delayMs":0}])"), false, true,
                                      std::nullopt));
    const Json &passed = appState->pluginData.at("uiRobotLastRun");
    QCOMPARE(text(passed.at("status").get<std::string>()), u"passed"_s);
    // The failed run left an `error` behind. It would still be here if the new record were merged
    // into the old one.
    QVERIFY(!passed.contains("error"));
    QCOMPARE(passed.at("steps").size(), std::size_t(1));

    // The action form: a missing steps list.
    Json noSteps = Json{{"__action", "uiRobot.run"}};
    try {
        awaitTask(runner->runUiRobotAction(noSteps));
        QFAIL("uiRobot.run without steps must fail");
    } catch (const Failure &error) {
        QCOMPARE(QString::fromUtf8(error.what()), u"uiRobot.run requires a steps array"_s);
    }
}

void tst_UiRobotStepsWidgets::aStoredRunningRunBecomesInterruptedAtLoad()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Kept so that the variable can be put back; it belongs to the whole process.
    const QByteArray previous = qgetenv("OSTREVAN_SUPPORT_DIR");
    qputenv("OSTREVAN_SUPPORT_DIR", dir.path().toUtf8());
    // Writes a saved state with the given run into the support folder, loads it into a new
    // AppState and returns the plugin data by value, since that state ends with the call. The same
    // run is stored under "other" as a control.
    auto loaded = [&](const Json &run) {
        Json snapshot = Json{
            {"collections", json(R"([{"id":"c1","name":"A","requests":[{"id":"r1","name":"R1"}]}])")},
            {"pluginData", Json{{"uiRobotLastRun", run}, {"other", run}}}};
        QFile file(dir.filePath(u"app_state.json"_s));
        if (!file.open(QIODevice::WriteOnly))
            return Json();
        file.write(QByteArray::fromStdString(dumpJson(snapshot)));
        // Closing writes out the buffered data, so load() finds the complete file.
        file.close();
        AppState fresh(std::make_shared<FakePreferencesStore>());
        awaitTask(fresh.load());
        return fresh.pluginData;
    };
    const Json running = loaded(Json{{"status", "running"}, {"runId", "x"}});
    const Json failed = loaded(Json{{"status", "failed"}});
    // Put back before the first comparison, since a failed one returns at once and would leave the
    // variable pointing to a folder that is about to be deleted.
    qputenv("OSTREVAN_SUPPORT_DIR", previous);
    // Only the status is rewritten; the run id is kept.
    QCOMPARE(jsonText(running.at("uiRobotLastRun")),
             jsonText(Json{{"status", "interrupted"}, {"runId", "x"}}));
    // Only the robot's own record changes.
    QCOMPARE(text(running.at("other").at("status").get<std::string>()), u"running"_s);
    // A run that had already ended keeps its status.
    QCOMPARE(text(failed.at("uiRobotLastRun").at("status").get<std::string>()), u"failed"_s);
}

QTEST_MAIN(tst_UiRobotStepsWidgets)
#include "tst_ui_robot_steps_widgets.moc"
