#include "actions/ActionRuntime.h"
#include "app/RendererComposition.h"
#include "app/widgets/WindowRendererComposer.h"
#include "automation/WorkflowRecorder.h"
#include "common/GlobalInput.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "support/VirtualQueueTimers.h"
#include "uikit/widgets/Navigator.h"
#include "workspace/AppState.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// Recording in a shown renderer: the user's clicks and typing become steps, and plugin buttons
// start and stop the recording through the action runtime.
class tst_WorkflowRecordingWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void clicksAndTypingAreRecorded();

private:
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<Navigator> navigator;
    RuntimeRenderer *renderer = nullptr;

    WorkflowRecorder &recorder() { return compositionOf(*renderer).recorder; }
    QPushButton *button(const char *targetId)
    {
        QWidget *widget = renderer->host().widgetForTarget(targetId);
        return widget ? widget->findChild<QPushButton *>() : nullptr;
    }
    void press(const char *targetId)
    {
        QPushButton *push = button(targetId);
        QVERIFY2(push, targetId);
        QTest::mouseClick(push, Qt::LeftButton);
        timers->advanceMillis(20);
        QCoreApplication::processEvents();
        renderer->renderNow();
    }
};

void tst_WorkflowRecordingWidgets::init()
{
    clock = std::make_unique<FakeClock>();
    timers = std::make_unique<VirtualQueueTimers>(*clock);
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    manager->timers = timers.get();
    manager->answers["p.start"] = {Json{{"__action", "workflow.startRecording"}}};
    manager->answers["p.go"] = {Json()};
    manager->answers["p.stop"] = {Json{{"__action", "workflow.stopRecording"}}};
    navigator = std::make_unique<Navigator>();
    renderer = new RuntimeRenderer(Json::object(), *appState, *manager, nullptr,
                                   windowRendererComposer());
    navigator->setHome(renderer);
    PluginCommandQueue &queue = compositionOf(*renderer).actions.queue;
    queue.setTimers(*timers);
    queue.settings.quietWait = false;
    navigator->resize(800, 600);
    navigator->show();
    navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
}

void tst_WorkflowRecordingWidgets::cleanup()
{
    navigator.reset();
    renderer = nullptr;
    manager.reset();
    appState.reset();
    timers.reset();
    clock.reset();
    sharedControllerBinds().clear();
}

void tst_WorkflowRecordingWidgets::clicksAndTypingAreRecorded()
{
    renderer->setLayoutNode(json(R"({"type":"column","id":"root","children":[
        {"type":"button","id":"startButton","text":"Record","command":"p.start"},
        {"type":"input","id":"nameInput","label":"Name","bind":"pluginData.p.name"},
        {"type":"button","id":"goButton","text":"Go","command":"p.go","payload":{"n":1}},
        {"type":"button","id":"stopButton","text":"Stop","command":"p.stop"}]})"));
    renderer->renderNow();

    press("startButton");
    QVERIFY(recorder().isRecordingWorkflow());
    QCOMPARE(jsonText(recorder().recordedSteps()), u"[]"_s);

    QWidget *input = renderer->host().widgetForTarget("nameInput");
    auto *line = input ? input->findChild<QLineEdit *>() : nullptr;
    QVERIFY(line);
    line->setFocus();
    QTest::keyClicks(line, u"ab"_s);
    QCoreApplication::processEvents();
    press("goButton");
    press("stopButton");

    QVERIFY(!recorder().isRecordingWorkflow());
    QStringList got;
    for (const Json &step : recorder().recordedSteps())
        got << QString::fromStdString(lenientText(step, "kind") + " " +
                                      lenientText(step, "targetId") + " " +
                                      lenientText(step, "bind") + " " +
                                      lenientText(step, "value") + " " +
                                      lenientText(step, "command"));
    // The queue writes the input into its bind again before each command: no step of its own.
    QCOMPARE(got, (QStringList{u"setValue nameInput pluginData.p.name ab "_s,
                               u"click goButton   p.go"_s, u"click stopButton   p.stop"_s}));
    const Json data = recorder().recorderData();
    QCOMPARE(jsonText(data.at("driverScenario").at("steps")),
             uR"([{"__action":"ui.setValue","targetId":"nameInput","value":"ab"},{"__action":"triggerTarget","targetId":"goButton"},{"__action":"triggerTarget","targetId":"stopButton"}])"_s);
}

QTEST_MAIN(tst_WorkflowRecordingWidgets)
#include "tst_workflow_recording_widgets.moc"
