#include "actions/ActionRuntime.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "uikit/widgets/ActionDialogs.h"
#include "common/GlobalInput.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "uikit/widgets/Navigator.h"
#include "support/StepRecorder.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "support/VirtualQueueTimers.h"
#include "workspace/AppState.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

Json column(Json children)
{
    return Json{{"type", "column"}, {"id", "root"}, {"children", std::move(children)}};
}

QStringList texts(const std::vector<std::string> &items)
{
    QStringList list;
    for (const std::string &item : items)
        list << QString::fromStdString(item);
    return list;
}

} // namespace

// Buttons whose actions reach the node action runner, in a window with a route stack.
class tst_NodeActionsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void buttonActions_data();
    void buttonActions();
    void validationFailedIsADialogOfTheWindow();
    void closingPopsTheDialogAboveTheRenderer();
    void messageDialog();

private:
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<Navigator> navigator;
    std::unique_ptr<StepRecorder> recorder;
    RuntimeRenderer *renderer = nullptr;
    std::vector<std::string> steps;
    std::vector<std::string> modals;

    void show(const Json &layout)
    {
        renderer->setLayoutNode(layout);
        renderer->renderNow();
    }
    QPushButton *button(const char *targetId)
    {
        QWidget *widget = renderer->host().widgetForTarget(targetId);
        return widget ? widget->findChild<QPushButton *>() : nullptr;
    }
    void drain() { timers->advanceMillis(20); }
    MessageDialog *topDialog() const
    {
        DialogRoute *route = navigator->topRoute();
        return route ? qobject_cast<MessageDialog *>(route->content()) : nullptr;
    }
    Json data(const char *key) const
    {
        const Json *value = findMember(appState->pluginData, key);
        return value ? *value : Json("<absent>");
    }
};

void tst_NodeActionsWidgets::init()
{
    clock = std::make_unique<FakeClock>();
    timers = std::make_unique<VirtualQueueTimers>(*clock);
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    manager->timers = timers.get();
    manager->answers["p.go"] = ScriptedCommandManager::Answer(Json());
    navigator = std::make_unique<Navigator>();
    renderer = new RuntimeRenderer(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    navigator->setHome(renderer);
    PluginCommandQueue &queue = compositionOf(*renderer).actions.queue;
    queue.setTimers(*timers);
    queue.settings.quietWait = false;
    steps.clear();
    modals.clear();
    auto &ports = compositionOf(*renderer).actions.ports;
    recorder = std::make_unique<StepRecorder>([this](std::string kind, Json) { steps.push_back(kind); });
    renderer->state().attachRecorder(recorder.get());
    ports.triggerUiTargetById = [this](std::string id) -> QCoro::Task<> {
        steps.push_back("trigger " + id);
        co_return;
    };
    ports.showJsonModal = [this](Json modal) -> QCoro::Task<> {
        modals.push_back(lenientText(modal, "title"));
        co_return;
    };
    navigator->resize(800, 600);
    navigator->show();
    navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
}

void tst_NodeActionsWidgets::cleanup()
{
    navigator.reset();
    renderer = nullptr;
    manager.reset();
    appState.reset();
    timers.reset();
    clock.reset();
    sharedControllerBinds().clear();
}

void tst_NodeActionsWidgets::buttonActions_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QString>("stored");   // plugin data "k" afterwards
    QTest::addColumn<QStringList>("modalTitles");

    QTest::newRow("runAction runs the inner map")
        << QString::fromUtf8(R"({"action":{"__action":"runAction","action":{"action":"setPluginData","key":"k","value":1}}})")
        << QStringList{} << u"1"_s << QStringList{};
    QTest::newRow("runAction without a map ends silently")
        << QString::fromUtf8(R"({"action":{"__action":"runAction","action":"p.go"},"command":"p.go"})")
        << QStringList{} << u"\"<absent>\""_s << QStringList{};
    QTest::newRow("modal map shows the JSON modal")
        << QString::fromUtf8(R"({"action":{"type":"modal","title":"Pick","actions":[]}})") << QStringList{}
        << u"\"<absent>\""_s << QStringList{u"Pick"_s};
    QTest::newRow("other map is a node action")
        << QString::fromUtf8(R"({"action":{"action":"setPluginData","key":"k","value":2}})") << QStringList{}
        << u"2"_s << QStringList{};
    QTest::newRow("node action names a plugin command")
        << QString::fromUtf8(R"({"action":{"action":"p.go","payload":{"a":1}}})") << QStringList{u"p.go"_s}
        << u"\"<absent>\""_s << QStringList{};
    QTest::newRow("__action with a command runs it as a node action")
        << QString::fromUtf8(R"({"action":{"__action":"other","command":"p.go"}})") << QStringList{u"p.go"_s}
        << u"\"<absent>\""_s << QStringList{};
    QTest::newRow("device command through the runner")
        << QString::fromUtf8(R"({"action":{"__action":"device","command":"bluetooth.run"}})") << QStringList{}
        << u"\"<absent>\""_s << QStringList{};
    QTest::newRow("null command is no command")
        << QString::fromUtf8(R"({"action":{"command":null,"action":"p.go"}})") << QStringList{u"p.go"_s}
        << u"\"<absent>\""_s << QStringList{};
    QTest::newRow("null __command fails silently")
        << QString::fromUtf8(R"({"action":{"__command":null},"command":"p.go"})") << QStringList{}
        << u"\"<absent>\""_s << QStringList{};
    QTest::newRow("triggerTarget with a null id fails silently")
        << QString::fromUtf8(R"({"action":{"__action":"triggerTarget","targetId":null}})")
        << QStringList{} << u"\"<absent>\""_s << QStringList{};
    QTest::newRow("triggerTarget presses the target")
        << QString::fromUtf8(R"({"action":{"__action":"triggerTarget","targetId":"t1"}})")
        << QStringList{} << u"\"<absent>\""_s << QStringList{};
    QTest::newRow("unknown name fails silently")
        << QString::fromUtf8(R"({"action":{"action":"showModal"}})") << QStringList{u"showModal"_s}
        << u"\"<absent>\""_s << QStringList{};
}

void tst_NodeActionsWidgets::buttonActions()
{
    QFETCH(QString, node);
    QFETCH(QStringList, runs);
    QFETCH(QString, stored);
    QFETCH(QStringList, modalTitles);
    Json pressed = parseJson(node.toStdString());
    pressed["type"] = "button";
    pressed["id"] = "press";
    show(column(Json::array({pressed})));
    QPushButton *push = button("press");
    QVERIFY(push);
    push->click();
    // Node actions run at once; only queued commands would need the drain.
    QCOMPARE(texts(manager->runIds()), runs);
    drain();
    QCOMPARE(texts(manager->runIds()), runs);
    QCOMPARE(jsonText(data("k")), stored);
    QCOMPARE(texts(modals), modalTitles);
    QStringList expectedSteps{u"click"_s};
    if (node.contains(u"\"t1\""_s))
        expectedSteps << u"trigger t1"_s;
    QCOMPARE(texts(steps), expectedSteps);
    QCOMPARE(navigator->dialogCount(), 0);
    // Failures of an action map end the press without a record or a message.
    QVERIFY(!findMember(appState->pluginData, "lastPluginRuntimeError"));
}

void tst_NodeActionsWidgets::validationFailedIsADialogOfTheWindow()
{
    appState->setPluginData("form", Json{{"url", "x:"}});
    show(column(Json::array({json(R"({"type":"button","id":"save","action":{
        "action":"setPluginData","key":"k","value":1,
        "validate":[{"bind":"pluginData.form.url","label":"URL","url":true}]}})")})));
    button("save")->click();
    QCOMPARE(navigator->dialogCount(), 1);
    MessageDialog *dialog = topDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->titleLabel()->text(), u"Validation failed"_s);
    QCOMPARE(dialog->messageLabel()->text(), u"URL must be a valid URL."_s);
    QVERIFY(dialog->messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    QCOMPARE(navigator->dialogCount(), 0);
    QCOMPARE(jsonText(data("k")), u"\"<absent>\""_s);

    // A click outside the dialog dismisses it too.
    button("save")->click();
    QCOMPARE(navigator->dialogCount(), 1);
    QWidget *barrier = navigator->topRoute()->content()->parentWidget();
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(navigator->dialogCount(), 0);

    appState->setPluginData("form", Json{{"url", "http://"}});
    button("save")->click();
    QCOMPARE(navigator->dialogCount(), 0);
    QCOMPARE(jsonText(data("k")), u"1"_s);
}

void tst_NodeActionsWidgets::closingPopsTheDialogAboveTheRenderer()
{
    show(column(Json::array({json(R"({"type":"button","id":"close","action":{"action":"close"}})")})));
    // The window's navigator holds only its first route: nothing to pop.
    button("close")->click();
    QCOMPARE(navigator->dialogCount(), 0);
    QVERIFY(renderer->isVisible());

    auto *dialog = new QLabel(u"open"_s);
    navigator->push(dialog);
    QCOMPARE(navigator->dialogCount(), 1);
    // A modal's action: the effect, then the close.
    RuntimeRendererState &state = renderer->state();
    awaitTask(state.actions().runAction(json(R"({"action":"setPluginData","key":"k","value":3})"),
                               NodeActionRun{actionNavigatorFor(renderer), true}));
    QCOMPARE(jsonText(data("k")), u"3"_s);
    QCOMPARE(navigator->dialogCount(), 0);

    navigator->push(new QLabel(u"again"_s));
    awaitTask(state.actions().runAction(json(R"({"action":"setPluginData","key":"k","value":4,"close":false})"),
                               NodeActionRun{actionNavigatorFor(renderer), true}));
    QCOMPARE(navigator->dialogCount(), 1);
    // The window's button "close" pops it.
    button("close")->click();
    QCOMPARE(navigator->dialogCount(), 0);
}

void tst_NodeActionsWidgets::messageDialog()
{
    RuntimeRendererState &state = renderer->state();
    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await state.actions().runAction(json(R"({"action":"showMessage","message":"line one\nline two"})"));
        finished = true;
    };
    auto task = run();
    MessageDialog *dialog = topDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->titleLabel()->text(), u"Message"_s);
    QCOMPARE(dialog->messageLabel()->text(), u"line one\nline two"_s);
    QVERIFY(!finished);
    dialog->closeButton()->click();
    QTRY_VERIFY(finished);
    QCOMPARE(navigator->dialogCount(), 0);
}

QTEST_MAIN(tst_NodeActionsWidgets)
#include "tst_node_actions_widgets.moc"
