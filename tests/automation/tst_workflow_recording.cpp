#include "actions/ActionRuntime.h"
#include "automation/RecordedSteps.h"
#include "automation/RecordingConversion.h"
#include "automation/WorkflowRecorder.h"
#include "plugins/PluginManager.h"
#include "support/AwaitTask.h"
#include "support/ComposedRenderer.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"
#include "support/RecordingChangeListener.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QStringList keysOf(const Json &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.items())
        keys << QString::fromStdString(key);
    return keys;
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// The fixture recording of the golden texts: a URL typed, Send pressed, a plugin command.
Json fixtureSteps()
{
    Json steps = Json::array();
    steps.push_back(json(R"({"kind":"setValue","at":"2026-01-02T03:04:05.000Z","targetId":"urlInput","selector":"#urlInput","type":"input","label":"URL","bind":"activeRequest.url","value":"https://example.test/a?q=1&r=two words"})"));
    steps.push_back(json(R"({"kind":"click","at":"2026-01-02T03:04:06.000Z","targetId":"sendButton","selector":"#sendButton","type":"button","label":"Send","command":"core.request.send"})"));
    steps.push_back(json(R"({"kind":"readValue","at":"2026-01-02T03:04:07.000Z","targetId":"response.body","selector":"#response.body","property":"value","value":"ok"})"));
    steps.push_back(json(R"({"kind":"command","at":"2026-01-02T03:04:08.000Z","command":"notes.save","payload":{"tag":"a"}})"));
    return steps;
}

} // namespace

class tst_WorkflowRecording : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void stepKeysComeInTheirOrder_data();
    void stepKeysComeInTheirOrder();
    void stepWithoutNodeTakesTheRegistryRecord();
    void newestStepsStay();
    void coalescing_data();
    void coalescing();
    void bindWrites_data();
    void bindWrites();
    void secretInputsRecordNoValue();
    void nothingIsRecordedWhileOffOrReplaying();
    void notifyingStepsTellListenersOnTheNextTurn();
    void startStopAndClear();
    void recordingIsNeverSavedButHandedToPlugins();
    void actionsStartAndStopTheRecording();

    void sendFolds_data();
    void sendFolds();
    void replayActions_data();
    void replayActions();
    void readValueOnlyRecordingReplaysNothing();
    void goldenTexts();
    void snippets_data();
    void snippets();
    void summaries_data();
    void summaries();
    void recordedValuesRoundTripThroughTheBody();
    void aiPromptNamesTheReplayButton();

private:
    std::unique_ptr<FakeClock> fakeClock;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;

    WorkflowRecorder &recorder() { return renderer->composition.recorder; }
    Json steps() { return recorder().recordedSteps(); }
};

void tst_WorkflowRecording::init()
{
    fakeClock = std::make_unique<FakeClock>(1'767'323'045'123'000);
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
}

void tst_WorkflowRecording::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
    fakeClock.reset();
}

void tst_WorkflowRecording::stepKeysComeInTheirOrder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("expected");
    QTest::newRow("every key, given out of order")
        << u"append"_s
        << R"({"payload":{"p":1},"command":" run.it ","childNode":{"type":"text"},
               "props":{"a":1},"value":"v","property":" label ","bind":" pluginData.p.x ",
               "node":{"type":"input","label":"Name","targetId":"ignored"},
               "targetId":" t1 ","notify":true})"_ba
        << uR"({"kind":"append","at":"2026-01-02T03:04:05.123Z","targetId":"t1","selector":"#t1","type":"input","label":"Name","bind":"pluginData.p.x","property":"label","value":"v","props":{"a":1},"node":{"type":"text"},"command":"run.it","payload":{"p":1}})"_s;
    QTest::newRow("blank texts and nulls are left out")
        << u"command"_s
        << R"({"targetId":"","bind":"  ","property":" ","value":null,"command":"  ","payload":null})"_ba
        << uR"({"kind":"command","at":"2026-01-02T03:04:05.123Z"})"_s;
    QTest::newRow("target from the node's id, bind from the node")
        << u"click"_s << R"({"node":{"id":"btn","text":"Go","bind":"pluginData.p.go"}})"_ba
        << uR"({"kind":"click","at":"2026-01-02T03:04:05.123Z","targetId":"btn","selector":"#btn","label":"Go","bind":"pluginData.p.go"})"_s;
    QTest::newRow("a given empty target id wins over the node's")
        << u"click"_s << R"({"targetId":"","node":{"id":"btn","type":"button"}})"_ba
        << uR"({"kind":"click","at":"2026-01-02T03:04:05.123Z","type":"button","label":"button"})"_s;
    QTest::newRow("false and zero are values")
        << u"setValue"_s << R"({"targetId":"c","value":false,"payload":0})"_ba
        << uR"({"kind":"setValue","at":"2026-01-02T03:04:05.123Z","targetId":"c","selector":"#c","value":false,"payload":0})"_s;
}

void tst_WorkflowRecording::stepKeysComeInTheirOrder()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, fields);
    QFETCH(QString, expected);
    recorder().startWorkflowRecording();
    recorder().recordWorkflowStep(kind.toStdString(), json(fields.constData()));
    const Json recorded = steps();
    QCOMPARE(recorded.size(), std::size_t(1));
    QCOMPARE(jsonText(recorded[0]), expected);
}

void tst_WorkflowRecording::stepWithoutNodeTakesTheRegistryRecord()
{
    renderer->build(json(R"({"type":"column","children":[
        {"type":"button","id":"saveButton","text":"Save","command":"p.save"}]})"));
    recorder().startWorkflowRecording();
    recorder().recordWorkflowStep("click", Json{{"targetId", "saveButton"}});
    recorder().recordWorkflowStep("click", Json{{"targetId", "nowhere"}});
    const Json recorded = steps();
    QCOMPARE(keysOf(recorded[0]),
             QStringList({"kind", "at", "targetId", "selector", "type", "label"}));
    QCOMPARE(text(lenientText(recorded[0], "type")), u"button"_s);
    QCOMPARE(text(lenientText(recorded[0], "label")), u"Save"_s);
    QCOMPARE(keysOf(recorded[1]), QStringList({"kind", "at", "targetId", "selector"}));
}

void tst_WorkflowRecording::newestStepsStay()
{
    recorder().startWorkflowRecording();
    for (int n = 1; n <= 251; ++n)
        recorder().recordWorkflowStep("click", Json{{"targetId", "t" + std::to_string(n)}});
    const Json recorded = steps();
    QCOMPARE(recorded.size(), recordedSteps::limit);
    QCOMPARE(text(lenientText(recorded.front(), "targetId")), u"t2"_s);
    QCOMPARE(text(lenientText(recorded.back(), "targetId")), u"t251"_s);
}

void tst_WorkflowRecording::coalescing_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two setValue on one target")
        << R"(["setValue",{"targetId":"a","value":"1"}])"_ba
        << R"(["setValue",{"targetId":"a","value":"12"}])"_ba
        << QStringList{uR"(setValue a 12 2026-01-02T03:04:05.124Z)"_s};
    QTest::newRow("setValue then setText on one target")
        << R"(["setValue",{"targetId":"a","value":"1"}])"_ba
        << R"(["setText",{"targetId":"a","value":"2"}])"_ba
        << QStringList{u"setValue a 1 2026-01-02T03:04:05.123Z"_s,
                       u"setText a 2 2026-01-02T03:04:05.124Z"_s};
    QTest::newRow("two setValue without target")
        << R"(["setValue",{"value":"1"}])"_ba << R"(["setValue",{"value":"2"}])"_ba
        << QStringList{u"setValue  2 2026-01-02T03:04:05.124Z"_s};
    QTest::newRow("setValue on two targets")
        << R"(["setValue",{"targetId":"a","value":"1"}])"_ba
        << R"(["setValue",{"targetId":"b","value":"2"}])"_ba
        << QStringList{u"setValue a 1 2026-01-02T03:04:05.123Z"_s,
                       u"setValue b 2 2026-01-02T03:04:05.124Z"_s};
    QTest::newRow("clicks never coalesce")
        << R"(["click",{"targetId":"a"}])"_ba << R"(["click",{"targetId":"a"}])"_ba
        << QStringList{u"click a  2026-01-02T03:04:05.123Z"_s,
                       u"click a  2026-01-02T03:04:05.124Z"_s};
}

void tst_WorkflowRecording::coalescing()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, expected);
    recorder().startWorkflowRecording();
    for (const QByteArray &call : {first, second}) {
        const Json parsed = json(call.constData());
        recorder().recordWorkflowStep(parsed[0].get<std::string>(), parsed[1]);
        fakeClock->advanceMicros(1000);
    }
    QStringList got;
    for (const Json &step : steps())
        got << text(lenientText(step, "kind") + " " + lenientText(step, "targetId") + " " +
                    lenientText(step, "value") + " " + lenientText(step, "at"));
    QCOMPARE(got, expected);
}

void tst_WorkflowRecording::bindWrites_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The core record of the URL input (registered at every build, without a bind) is the node.
    QTest::newRow("unbound request url") << u"activeRequest.url"_s
        << uR"({"kind":"setValue","at":"2026-01-02T03:04:05.123Z","targetId":"urlInput","selector":"#urlInput","type":"input","label":"URL","bind":"activeRequest.url","value":"v"})"_s;
    QTest::newRow("unbound method") << u"activeRequest.method"_s
        << uR"({"kind":"setValue","at":"2026-01-02T03:04:05.123Z","targetId":"methodDropdown","selector":"#methodDropdown","bind":"activeRequest.method","value":"v"})"_s;
    QTest::newRow("unbound plugin data") << u"pluginData.p.other"_s
        << uR"({"kind":"setValue","at":"2026-01-02T03:04:05.123Z","targetId":"pluginData.p.other","selector":"#pluginData.p.other","bind":"pluginData.p.other","value":"v"})"_s;
    QTest::newRow("bound input") << u"pluginData.p.name"_s
        << uR"({"kind":"setValue","at":"2026-01-02T03:04:05.123Z","targetId":"nameInput","selector":"#nameInput","type":"input","label":"Name","bind":"pluginData.p.name","value":"v"})"_s;
}

void tst_WorkflowRecording::bindWrites()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    renderer->build(json(R"({"type":"column","children":[
        {"type":"input","id":"nameInput","label":"Name","bind":"pluginData.p.name"}]})"));
    appState->pluginData["p"] = Json{{"same", "kept"}};
    recorder().startWorkflowRecording();
    RecordingChangeListener listener(*appState);
    recorder().recordBindWrite(path.toStdString(), "v");
    recorder().recordBindWrite("  ", "ignored");
    // The value the path already holds is no edit.
    recorder().recordBindWrite("pluginData.p.same", "kept");
    QCoreApplication::processEvents();
    const Json recorded = steps();
    QCOMPARE(recorded.size(), std::size_t(1));
    QCOMPARE(jsonText(recorded[0]), expected);
    QCOMPARE(listener.count, 0);
}

void tst_WorkflowRecording::secretInputsRecordNoValue()
{
    recorder().startWorkflowRecording();
    recorder().recordWorkflowStep("setValue",
                                  Json{{"targetId", "pluginBuilder.openAiApiKey"}, {"value", "sk-1"}});
    recorder().recordWorkflowStep(
        "setValue", Json{{"node", {{"id", "pw"}, {"type", "password"}}}, {"value", "hunter2"}});
    recorder().recordWorkflowStep(
        "setValue", Json{{"node", {{"id", "pin"}, {"obscureText", true}}}, {"value", "1234"}});
    recorder().recordWorkflowStep("setValue", Json{{"targetId", "plain"}, {"value", "shown"}});
    const Json recorded = steps();
    QCOMPARE(recorded.size(), std::size_t(4));
    for (int n = 0; n < 3; ++n)
        QVERIFY2(!recorded[n].contains("value"), dumpJson(recorded[n]).c_str());
    QCOMPARE(text(lenientText(recorded[3], "value")), u"shown"_s);
    QVERIFY(dumpJson(appState->pluginData).find("hunter2") == std::string::npos);
}

void tst_WorkflowRecording::nothingIsRecordedWhileOffOrReplaying()
{
    recorder().recordWorkflowStep("click", Json{{"targetId", "a"}});
    recorder().recordNodeClick(Json{{"id", "a"}});
    recorder().recordBindWrite("activeRequest.url", "x");
    QVERIFY(!appState->pluginData.contains("runtimeInteractionRecorder"));

    recorder().startWorkflowRecording();
    recorder().setWorkflowReplayActive(true);
    recorder().recordWorkflowStep("click", Json{{"targetId", "a"}});
    recorder().setWorkflowReplayActive(false);
    // The plugin-data flag stops every renderer's recorder, but only when exactly true.
    ComposedRenderer other(*appState, *manager, [] {});
    appState->pluginData["runtimeInteractionRecorderReplayActive"] = true;
    recorder().recordWorkflowStep("click", Json{{"targetId", "b"}});
    other.composition.recorder.recordBindWrite("activeRequest.url", "x");
    QCOMPARE(steps().size(), std::size_t(0));
    appState->pluginData["runtimeInteractionRecorderReplayActive"] = "true";
    other.composition.recorder.recordWorkflowStep("click", Json{{"targetId", "c"}});
    QCOMPARE(steps().size(), std::size_t(1));
    QVERIFY(other.composition.recorder.isRecordingWorkflow());

    // A recording whose flag is not exactly true counts as stopped.
    appState->pluginData["runtimeInteractionRecorder"]["recording"] = "true";
    QVERIFY(!recorder().isRecordingWorkflow());
    recorder().recordWorkflowStep("click", Json{{"targetId", "d"}});
    QCOMPARE(steps().size(), std::size_t(1));
}

void tst_WorkflowRecording::notifyingStepsTellListenersOnTheNextTurn()
{
    recorder().startWorkflowRecording();
    RecordingChangeListener listener(*appState);
    recorder().recordWorkflowStep("setValue", Json{{"targetId", "a"}, {"value", "1"}});
    recorder().recordWorkflowStep("setValue",
                                  Json{{"targetId", "a"}, {"value", "1"}, {"notify", "true"}});
    QCoreApplication::processEvents();
    QCOMPARE(listener.count, 0);
    recorder().recordNodeClick(Json{{"id", "go"}, {"command", "p.go"}, {"payload", {{"n", 1}}}});
    recorder().recordWorkflowStep("click", Json{{"targetId", "b"}, {"notify", true}});
    QCOMPARE(listener.count, 0);
    QCoreApplication::processEvents();
    QCOMPARE(listener.count, 1);
    const Json recorded = steps();
    QCOMPARE(jsonText(recorded[1]),
             uR"({"kind":"click","at":"2026-01-02T03:04:05.123Z","targetId":"go","selector":"#go","label":"node","command":"p.go","payload":{"n":1}})"_s);

    // A renderer gone before the next turn notifies nothing.
    recorder().recordWorkflowStep("click", Json{{"targetId", "c"}, {"notify", true}});
    renderer->dispose();
    QCoreApplication::processEvents();
    QCOMPARE(listener.count, 1);
}

void tst_WorkflowRecording::startStopAndClear()
{
    RecordingChangeListener listener(*appState);
    recorder().stopWorkflowRecording();
    Json data = recorder().recorderData();
    QCOMPARE(keysOf(data), QStringList({"recording", "stoppedAt", "driverScenario"}));
    QCOMPARE(jsonText(data.at("recording")), u"false"_s);
    QCOMPARE(jsonText(data.at("driverScenario")),
             uR"({"runId":"recorded-workflow-1767323045123","record":true,"captureEveryStep":true,"steps":[]})"_s);
    QCOMPARE(listener.count, 1);

    appState->pluginData["runtimeInteractionRecorder"]["steps"] = json(R"([{"kind":"click","targetId":"old"}])");
    recorder().startWorkflowRecording();
    QCOMPARE(jsonText(recorder().recorderData()),
             uR"({"recording":true,"startedAt":"2026-01-02T03:04:05.123Z","steps":[]})"_s);
    recorder().recordWorkflowStep("click", Json{{"targetId", "a"}});
    appState->pluginData["runtimeInteractionRecorder"]["steps"].push_back(7);
    recorder().recordWorkflowStep("setValue", Json{{"targetId", "b"}, {"value", "x"}});
    QCOMPARE(steps().size(), std::size_t(2));
    fakeClock->advanceMillis(5);
    recorder().stopWorkflowRecording();
    data = recorder().recorderData();
    QCOMPARE(keysOf(data),
             QStringList({"recording", "startedAt", "steps", "stoppedAt", "driverScenario"}));
    QCOMPARE(text(lenientText(data, "stoppedAt")), u"2026-01-02T03:04:05.128Z"_s);
    QCOMPARE(jsonText(data.at("driverScenario").at("steps")),
             uR"([{"__action":"triggerTarget","targetId":"a"},{"__action":"ui.setValue","targetId":"b","value":"x"}])"_s);
    recorder().recordWorkflowStep("click", Json{{"targetId", "late"}});
    QCOMPARE(steps().size(), std::size_t(2));

    recorder().clearRecording();
    QVERIFY(!appState->pluginData.contains("runtimeInteractionRecorder"));
    QCOMPARE(jsonText(recorder().recorderData()), u"{}"_s);
    QCOMPARE(jsonText(steps()), u"[]"_s);
}

void tst_WorkflowRecording::recordingIsNeverSavedButHandedToPlugins()
{
    recorder().startWorkflowRecording();
    recorder().recordWorkflowStep("setValue", Json{{"targetId", "a"}, {"value", "typed"}});
    QVERIFY(!appState->pluginDataForPersistence().contains("runtimeInteractionRecorder"));
    QVERIFY(dumpJson(appState->exportSnapshot()).find("typed") == std::string::npos);
    const Json runtime = appState->pluginDataForRuntime();
    QVERIFY(runtime.contains("runtimeInteractionRecorder"));
    QCOMPARE(text(runtime.at("runtimeInteractionRecorder").at("steps").at(0).value("value", std::string())), u"typed"_s);
}

void tst_WorkflowRecording::actionsStartAndStopTheRecording()
{
    LegacyActionInterpreter &legacy = renderer->composition.actions.legacy;
    int shown = 0;
    recorder().showRecordedWorkflow = [&shown]() -> QCoro::Task<> {
        ++shown;
        co_return;
    };
    awaitTask(legacy.handlePluginActionResult(Json{{"__action", "workflow.startRecording"}}));
    QVERIFY(recorder().isRecordingWorkflow());
    recorder().recordWorkflowStep("click", Json{{"targetId", "a"}});
    awaitTask(legacy.handlePluginActionResult(Json{{"__action", "workflow.createRecording"}}));
    QVERIFY(recorder().isRecordingWorkflow());
    QCOMPARE(steps().size(), std::size_t(0));
    recorder().recordWorkflowStep("click", Json{{"targetId", "b"}});
    awaitTask(legacy.handlePluginActionResult(Json{{"__action", "workflow.stopRecording"}}));
    QVERIFY(!recorder().isRecordingWorkflow());
    QCOMPARE(shown, 1);
    QCOMPARE(recorder().recorderData().at("driverScenario").at("steps").size(), std::size_t(1));
}

void tst_WorkflowRecording::sendFolds_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("expected");
    QTest::newRow("send command") << R"({"kind":"click","targetId":"x","command":"core.request.send"})"_ba << u"core.request.sendButton"_s;
    QTest::newRow("send button command") << R"({"kind":"click","command":" core.request.sendButton "})"_ba << u"core.request.sendButton"_s;
    QTest::newRow("sendButton id") << R"({"kind":"click","targetId":"sendButton"})"_ba << u"core.request.sendButton"_s;
    QTest::newRow("core id") << R"({"kind":"click","targetId":" core.request.sendButton "})"_ba << u"core.request.sendButton"_s;
    QTest::newRow("label in any case") << R"({"kind":"click","targetId":"composer.go","label":"  SeNd "})"_ba << u"core.request.sendButton"_s;
    QTest::newRow("label that only contains send") << R"({"kind":"click","targetId":"resend","label":"Send again"})"_ba << u"resend"_s;
    QTest::newRow("other target trimmed") << R"({"kind":"click","targetId":" a "})"_ba << u"a"_s;
    QTest::newRow("nothing") << R"({"kind":"click"})"_ba << u""_s;
}

void tst_WorkflowRecording::sendFolds()
{
    QFETCH(QByteArray, step);
    QFETCH(QString, expected);
    const Json parsed = json(step.constData());
    QCOMPARE(text(recordingConversion::stableRecordedTargetId(parsed)), expected);
    if (!expected.isEmpty())
        QCOMPARE(text(lenientText(recordingConversion::recordedStepAction(parsed), "targetId")),
                 expected);
}

void tst_WorkflowRecording::replayActions_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("expected");
    QTest::newRow("setValue") << R"({"kind":"setValue","targetId":"a","value":3})"_ba << uR"({"__action":"ui.setValue","targetId":"a","value":"3"})"_s;
    QTest::newRow("setText without value") << R"({"kind":"setText","targetId":"a"})"_ba << uR"({"__action":"ui.setText","targetId":"a","value":""})"_s;
    QTest::newRow("readValue") << R"({"kind":"readValue","targetId":"a","value":"x"})"_ba << u"{}"_s;
    QTest::newRow("setProps without props") << R"({"kind":"setProps","targetId":"a"})"_ba << uR"({"__action":"ui.setProps","targetId":"a","props":{}})"_s;
    QTest::newRow("hide") << R"({"kind":"hide","targetId":"a"})"_ba << uR"({"__action":"ui.hide","targetId":"a"})"_s;
    QTest::newRow("empty") << R"({"kind":"empty","targetId":"a"})"_ba << uR"({"__action":"ui.empty","targetId":"a"})"_s;
    QTest::newRow("replaceWith") << R"({"kind":"replaceWith","targetId":"a","node":{"type":"text"}})"_ba << uR"({"__action":"ui.replaceWith","targetId":"a","node":{"type":"text"}})"_s;
    QTest::newRow("prepend without node") << R"({"kind":"prepend","targetId":"a"})"_ba << uR"({"__action":"ui.prepend","targetId":"a","node":{}})"_s;
    QTest::newRow("command with payload") << R"({"kind":"command","command":"p.x","payload":[1]})"_ba << uR"({"__action":"runCommand","command":"p.x","payload":[1]})"_s;
    QTest::newRow("command without payload") << R"({"kind":"command"})"_ba << uR"({"__action":"runCommand","command":""})"_s;
    QTest::newRow("unknown kind with property") << R"({"kind":"wiggle","targetId":"a","property":"color","value":7})"_ba << uR"({"__action":"ui.setProps","targetId":"a","props":{"color":"7"}})"_s;
    QTest::newRow("no kind, no property") << R"({"targetId":"a","value":"v"})"_ba << uR"({"__action":"ui.setProps","targetId":"a","props":{"label":"v"}})"_s;
}

void tst_WorkflowRecording::replayActions()
{
    QFETCH(QByteArray, step);
    QFETCH(QString, expected);
    QCOMPARE(jsonText(recordingConversion::recordedStepAction(json(step.constData()))), expected);
}

void tst_WorkflowRecording::readValueOnlyRecordingReplaysNothing()
{
    const Json only = json(R"([{"kind":"readValue","targetId":"response.body","value":"x"},
                               {"kind":"click"},{"kind":"command","command":""}, 5])");
    const Json scenario = recordingConversion::driverScenarioForSteps(only, "run-1");
    QCOMPARE(jsonText(scenario),
             uR"({"runId":"run-1","record":true,"captureEveryStep":true,"steps":[]})"_s);
    QCOMPARE(text(recordingConversion::recordingReplayCommandBody(only)),
             u"return {\n  __action: \"multi\",\n  actions: []\n};"_s);
}

void tst_WorkflowRecording::goldenTexts()
{
    const Json fixture = fixtureSteps();
    QCOMPARE(text(recordingConversion::recordingReplayCommandBody(fixture)),
             uR"(return {
  __action: "multi",
  actions: [
  {
    "__action": "ui.setValue",
    "targetId": "urlInput",
    "value": "https://example.test/a?q=1&r=two words"
  },
  {
    "__action": "triggerTarget",
    "targetId": "core.request.sendButton"
  },
  {
    "__action": "runCommand",
    "command": "notes.save",
    "payload": {
      "tag": "a"
    }
  }
]
};)"_s);
    QCOMPARE(text(recordingConversion::recordedStepCommand(fixture[0])),
             uR"(ctx.dollar("#urlInput").val("https://example.test/a?q=1&r=two words");
return ctx.dollar("#urlInput");)"_s);
    QCOMPARE(text(recordingConversion::recordedStepSummary(fixture[0])),
             uR"(Set activeRequest.url to https://example.test/a?q=1&r=two words)"_s);
    QCOMPARE(text(recordingConversion::recordedStepSummary(fixture[1])),
             u"Click #sendButton (Send)"_s);
}

void tst_WorkflowRecording::snippets_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("expected");
    QTest::newRow("click by target id") << R"({"kind":"click","targetId":"a"})"_ba << u"ctx.dollar(\"#a\").click();\nreturn ctx.dollar(\"#a\");"_s;
    QTest::newRow("setText") << R"({"kind":"setText","selector":"#b","value":"hi"})"_ba << u"ctx.dollar(\"#b\").text(\"hi\");\nreturn ctx.dollar(\"#b\");"_s;
    QTest::newRow("setProps names the target id") << R"({"kind":"setProps","targetId":"a","selector":"#a","props":{"x":1}})"_ba << u"return {\n  __action: \"ui.setProps\",\n  targetId: \"a\",\n  props: {\"x\":1}\n};"_s;
    QTest::newRow("hide") << R"({"kind":"hide","targetId":"a"})"_ba << u"ctx.dollar(\"#a\").hide();\nreturn ctx.dollar(\"#a\");"_s;
    QTest::newRow("append") << R"({"kind":"append","targetId":"a","node":{"type":"text"}})"_ba << u"ctx.dollar(\"#a\").append({\"type\":\"text\"});\nreturn ctx.dollar(\"#a\");"_s;
    QTest::newRow("command without payload") << R"({"kind":"command","command":"p.x"})"_ba << u"return {\n  __action: \"runCommand\",\n  command: \"p.x\",\n  payload: {}\n};"_s;
    QTest::newRow("readValue") << R"({"kind":"readValue","targetId":"r","property":"value","value":"x"})"_ba << u"ctx.dollar(\"#r\").attr(\"value\", \"x\");\nreturn ctx.dollar(\"#r\");"_s;
    QTest::newRow("unknown kind without property") << R"({"kind":"wiggle"})"_ba << u"ctx.dollar(\"\").attr(\"label\", \"\");\nreturn ctx.dollar(\"\");"_s;
    QTest::newRow("empty property") << R"({"kind":"wiggle","targetId":"a","property":""})"_ba << u"// Recorded step could not be converted automatically."_s;
}

void tst_WorkflowRecording::snippets()
{
    QFETCH(QByteArray, step);
    QFETCH(QString, expected);
    QCOMPARE(text(recordingConversion::recordedStepCommand(json(step.constData()))), expected);
}

void tst_WorkflowRecording::summaries_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("expected");
    QTest::newRow("click without label") << R"({"kind":"click","targetId":"a"})"_ba << u"Click #a"_s;
    QTest::newRow("setValue without bind") << R"({"kind":"setValue","targetId":"a","value":"v"})"_ba << u"Set #a to v"_s;
    QTest::newRow("setText") << R"({"kind":"setText","targetId":"a","value":"v"})"_ba << u"Set label/text on #a to v"_s;
    QTest::newRow("setProps") << R"({"kind":"setProps","targetId":"a"})"_ba << u"Update properties on #a"_s;
    QTest::newRow("append") << R"({"kind":"append","targetId":"a"})"_ba << u"Append a child into #a"_s;
    QTest::newRow("command") << R"({"kind":"command","command":"p.x"})"_ba << u"Run command p.x from "_s;
    QTest::newRow("prepend") << R"({"kind":"prepend","targetId":"a"})"_ba << u"prepend #a"_s;
    QTest::newRow("no kind") << R"({"targetId":"a"})"_ba << u"action #a"_s;
}

void tst_WorkflowRecording::summaries()
{
    QFETCH(QByteArray, step);
    QFETCH(QString, expected);
    QCOMPARE(text(recordingConversion::recordedStepSummary(json(step.constData()))), expected);
}

void tst_WorkflowRecording::recordedValuesRoundTripThroughTheBody()
{
    const std::string hostile = "a \"quoted\" \\ back\\slash </script><script>alert(1)</script>\n"
                                "\u2028 end";
    recorder().startWorkflowRecording();
    recorder().recordWorkflowStep("setValue", Json{{"targetId", "note"}, {"value", hostile}});
    recorder().recordWorkflowStep("command", Json{{"command", "p.go"}, {"payload", {{"text", hostile}}}});
    const std::string body = recorder().recordingReplayCommandBody();
    const std::string head = "return {\n  __action: \"multi\",\n  actions: ";
    QVERIFY(body.starts_with(head));
    QVERIFY(body.ends_with("\n};"));
    const Json actions =
        parseJson(body.substr(head.size(), body.size() - head.size() - std::string("\n};").size()));
    QCOMPARE(actions.at(0).at("value").get<std::string>(), hostile);
    QCOMPARE(actions.at(1).at("payload").at("text").get<std::string>(), hostile);
    // The snippet of the step carries the value as one string literal.
    const std::string snippet = recordingConversion::recordedStepCommand(steps()[0]);
    const std::string open = "ctx.dollar(\"#note\").val(";
    const std::size_t end = snippet.find(");\nreturn");
    QVERIFY(snippet.starts_with(open) && end != std::string::npos);
    QCOMPARE(parseJson(snippet.substr(open.size(), end - open.size())).get<std::string>(), hostile);
}

void tst_WorkflowRecording::aiPromptNamesTheReplayButton()
{
    recorder().startWorkflowRecording();
    for (const Json &step : fixtureSteps())
        appState->pluginData["runtimeInteractionRecorder"]["steps"].push_back(step);
    const std::string prompt = recorder().recordingAiPrompt();
    const QStringList lines = text(prompt).split(u'\n');
    QVERIFY(!lines[0].isEmpty());
    QCOMPARE(lines[1], QString());
    QCOMPARE(lines[2], uR"(Create a visible button named "Replay recorded workflow".)"_s);
    QCOMPARE(lines[3], u"When clicked, run these steps in this exact order."_s);
    QCOMPARE(lines[7], QString());
    QCOMPARE(lines[8], u"Recommended replay command body:"_s);
    const std::string body = recorder().recordingReplayCommandBody();
    QVERIFY(prompt.find("Recommended replay command body:\n" + body + "\n\nRecorded steps:\n\n1. " +
                        recordingConversion::recordedStepSummary(fixtureSteps()[0]) +
                        "\nMetadata:\n" + dumpJson(fixtureSteps()[0], 2) +
                        "\nReference snippet for this single step only:\n" +
                        recordingConversion::recordedStepCommand(fixtureSteps()[0]) + "\n\n2. ") !=
            std::string::npos);
    QVERIFY(prompt.ends_with("\nFull raw recording JSON:\n" + dumpJson(fixtureSteps(), 2) + "\n"));
}

QTEST_GUILESS_MAIN(tst_WorkflowRecording)
#include "tst_workflow_recording.moc"
