#include "actions/ActionRuntime.h"
#include "support/StepRecorder.h"
#include "support/ComposedRenderer.h"
#include "actions/PluginDeviceServices.h"
#include "common/GlobalInput.h"
#include "common/Text.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetRegistry.h"
#include "support/AwaitTask.h"
#include "support/FakeMedia.h"
#include "devices/HardwareMediaService.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "support/ScriptedFilePicker.h"
#include "workspace/ApiRequest.h"
#include "workspace/AppState.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QStringList texts(const std::vector<std::string> &items)
{
    QStringList list;
    for (const std::string &item : items)
        list << QString::fromStdString(item);
    return list;
}

// A dialog that stays open until the test closes it.
struct OpenDialog
{
    bool opened = false;
    bool closed = false;
    std::coroutine_handle<> waiting;
    struct Awaiter
    {
        OpenDialog &dialog;
        bool await_ready() const noexcept { return dialog.closed; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { dialog.waiting = handle; }
        void await_resume() const noexcept {}
    };
    QCoro::Task<> show()
    {
        opened = true;
        co_await Awaiter{*this};
    }
    void close()
    {
        closed = true;
        if (waiting)
            std::exchange(waiting, {}).resume();
    }
};

} // namespace

class tst_ActionInterpreter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void listsAndMultiInOrder_data();
    void listsAndMultiInOrder();
    void nameRouting();
    void robotNamesAreRefused_data();
    void robotNamesAreRefused();
    void setPluginData_data();
    void setPluginData();
    void variableImporterReplacesAndDropsDraftInputs();
    void hardClear();
    void setValueAndSetText();
    void setPropsAfterDisable();
    void appendReplaceEmpty();
    void classChanges();
    void hiddenTargets();
    void focus_data();
    void focus();
    void setFields();
    void triggerTarget();
    void runCommandRow();
    void runCommandChainPastTheBound();
    void failureEndsTheList();
    void busActions();
    void deviceActions_data();
    void deviceActions();
    void platformActions();
    void saveTextFile();
    void latestResponseDisplay();

private:
    MediaLog mediaLog;
    std::shared_ptr<FakeCameraCapture> fakeCamera;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<StepRecorder> recorder;
    std::unique_ptr<ComposedRenderer> renderer;
    std::vector<std::string> otherActions;
    std::vector<std::string> steps;
    std::vector<std::string> pressed;
    std::vector<std::string> focused;
    std::vector<std::string> messages;
    OpenDialog dialog;

    ActionRuntimePorts &ports() { return renderer->composition.actions.ports; }
    RuntimeUiMutationController &ui() { return renderer->runtimeUi(); }
    void apply(const QByteArray &result)
    {
        awaitTask(renderer->composition.actions.interpreter.handlePluginActionResultAny(json(result)));
    }
    QString failureOf(const QByteArray &result)
    {
        try {
            apply(result);
        } catch (const std::exception &error) {
            return QString::fromStdString(failureText(error));
        }
        return {};
    }
    Json data(const char *key) const
    {
        const Json *value = findMember(appState->pluginData, key);
        return value ? *value : Json("<absent>");
    }
};

namespace {

// The map with every `updatedAt` replaced by "<time>".
Json withoutTimes(Json value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            it.value() = it.key() == "updatedAt" ? Json("<time>") : withoutTimes(it.value());
    } else if (value.is_array()) {
        for (Json &element : value)
            element = withoutTimes(element);
    }
    return value;
}

} // namespace

void tst_ActionInterpreter::initTestCase()
{
    // The media actions reach the process's media service: here a granted microphone and a
    // camera of the fakes.
    mediaLog = std::make_shared<std::vector<std::string>>();
    fakeCamera = std::make_shared<FakeCameraCapture>(mediaLog);
    MediaBackends backends;
    auto script = std::make_shared<FakeMicRecorder::Script>();
    backends.makeRecorder = [script] { return std::make_unique<FakeMicRecorder>(script); };
    backends.camera = fakeCamera;
    HardwareMediaService::instance().setBackends(backends);
}

void tst_ActionInterpreter::init()
{
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    renderer->build(json(R"({"type":"column","children":[]})"));
    otherActions.clear();
    steps.clear();
    pressed.clear();
    focused.clear();
    messages.clear();
    dialog = {};
    ports().handleOtherAction = [this](Json action) -> QCoro::Task<> {
        otherActions.push_back(lenientText(action, "__action", lenientText(action, "action")));
        co_return;
    };
    recorder = std::make_unique<StepRecorder>([this](std::string kind, Json fields) {
        steps.push_back(kind + " " + dumpJson(fields));
    });
    renderer->attachRecorder(recorder.get());
    ports().triggerUiTargetById = [this](std::string id) -> QCoro::Task<> {
        pressed.push_back(id);
        co_return;
    };
    ports().triggerCoreUiTarget = [this](std::string id) -> QCoro::Task<bool> {
        pressed.push_back("core " + id);
        co_return true;
    };
    ports().focusTargetAfterFrame = [this](std::string id) { focused.push_back(id); };
    ports().showMessage = [this](Json) { return dialog.show(); };
    ports().showTransientMessage = [this](std::string text, std::chrono::milliseconds) {
        messages.push_back(text);
    };
}

void tst_ActionInterpreter::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
    sharedControllerBinds().clear();
}

void tst_ActionInterpreter::listsAndMultiInOrder_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QStringList>("applied");
    QTest::newRow("map, list of two maps, map")
        << R"([{"__action":"a"},[{"__action":"b"},{"__action":"c"}],{"__action":"d"}])"_ba
        << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    QTest::newRow("multi with steps only")
        << R"({"__action":"multi","steps":[{"__action":"a"},{"__action":"b"}]})"_ba
        << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("actions present but text: nothing runs")
        << R"({"__action":"multi","actions":"x","steps":[{"__action":"a"}]})"_ba << QStringList{};
    QTest::newRow("null actions fall back to steps")
        << R"({"__action":"action.multi","actions":null,"steps":[{"__action":"a"}]})"_ba
        << QStringList{u"a"_s};
    QTest::newRow("multi inside a list")
        << R"([{"__action":"multi","actions":[{"__action":"a"},[{"__action":"b"}]]},{"__action":"c"}])"_ba
        << QStringList{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("values that are not maps are skipped")
        << R"([null,"text",3,{"__action":"a"}])"_ba << QStringList{u"a"_s};
}

void tst_ActionInterpreter::listsAndMultiInOrder()
{
    QFETCH(QByteArray, result);
    QFETCH(QStringList, applied);
    apply(result);
    QCOMPARE(texts(otherActions), applied);
}

void tst_ActionInterpreter::nameRouting()
{
    // The name is read from __action only: `action` goes to the other interpreter.
    apply(R"({"action":"showMessage","message":"hi"})");
    QCOMPARE(texts(otherActions), QStringList{u"showMessage"_s});
    QVERIFY(!dialog.opened);

    // The message dialog is started, not waited for.
    apply(R"({"__action":"showMessage","message":"hi"})");
    QVERIFY(dialog.opened);
    QVERIFY(!dialog.closed);
    dialog.close();

    // A failing dialog is logged, not passed on.
    ports().showPluginModal = [](Json) -> QCoro::Task<> {
        throw Failure("no window");
        co_return;
    };
    QCOMPARE(failureOf(R"({"__action":"showModal","title":"t"})"), QString());

    // The modal is given a content node made from its message.
    Json shownModal;
    ports().showPluginModal = [&shownModal](Json action) -> QCoro::Task<> {
        shownModal = std::move(action);
        co_return;
    };
    apply(R"({"__action":"showModal","message":"m"})");
    QCOMPARE(jsonText(shownModal["content"]),
             uR"({"type":"panel","id":"generatedModalContent","children":[{"type":"selectableText","value":"m"}]})"_s);

    // Names compare exactly.
    apply(R"({"__action":"SetPluginData","key":"k","value":1})");
    QCOMPARE(jsonText(data("k")), uR"("<absent>")"_s);
    QCOMPARE(QString::fromStdString(otherActions.back()), u"SetPluginData"_s);
}

void tst_ActionInterpreter::robotNamesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    // Without the robot (a release build installs none) every robot name is refused, and so
    // is any other name with the robot's prefixes.
    for (const char *name : {"uiRobot.run", "robot.run", "test.runUiRobot", "uiRobot.move",
                             "robot.move", "uiRobot.click", "robot.click", "uiRobot.type",
                             "robot.type", "uiRobot.setValue", "uiRobot.other", "robot."})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    QTest::newRow("robotic.click goes on") << u"robotic.click"_s << false;
    QTest::newRow("uiRobots goes on") << u"uiRobots"_s << false;
}

void tst_ActionInterpreter::robotNamesAreRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);
    const QByteArray result = R"({"__action":")" + name.toUtf8() + R"(","targetId":"x"})";
    QCOMPARE(failureOf(result),
             refused ? u"UI robot driver is disabled in release builds."_s : QString());
    QCOMPARE(otherActions.size(), std::size_t(refused ? 0 : 1));

    // With the robot installed (a development build), its ten names reach it; other names
    // with its prefixes are ordinary actions.
    std::vector<std::string> robotActions;
    ports().runUiRobotAction = [&robotActions](Json action) -> QCoro::Task<> {
        robotActions.push_back(lenientText(action, "__action"));
        co_return;
    };
    otherActions.clear();
    QCOMPARE(failureOf(result), QString());
    const bool robotName = refused && name != u"uiRobot.other"_s && name != u"robot."_s;
    QCOMPARE(robotActions.size(), std::size_t(robotName ? 1 : 0));
    QCOMPARE(otherActions.size(), std::size_t(robotName ? 0 : 1));
    ports().runUiRobotAction = nullptr;
}

void tst_ActionInterpreter::setPluginData_data()
{
    QTest::addColumn<QByteArray>("stored"); // the entry "p" before, null: absent
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("expected"); // the entry "p" after
    QTest::newRow("a padded key is trimmed")
        << "null"_ba
        << R"({"__action":"setPluginData","key":"  p  ","value":{"a":1}})"_ba
        << R"({"a":1})"_ba;
    QTest::newRow("a map merges one level")
        << R"({"a":1,"b":{"x":1},"c":3})"_ba
        << R"({"__action":"setPluginData","key":"p","value":{"a":2,"b":{"y":2}}})"_ba
        << R"({"a":2,"b":{"y":2},"c":3})"_ba;
    QTest::newRow("a list replaces") << R"({"a":1})"_ba
                                     << R"({"__action":"setPluginData","key":"p","value":[1,2]})"_ba
                                     << R"([1,2])"_ba;
    QTest::newRow("null stores null") << R"({"a":1})"_ba
                                      << R"({"__action":"setPluginData","key":"p","value":null})"_ba
                                      << R"(null)"_ba;
    QTest::newRow("a missing value stores null") << R"({"a":1})"_ba
                                                 << R"({"__action":"setPluginData","key":"p"})"_ba
                                                 << R"(null)"_ba;
    QTest::newRow("a blank key does nothing")
        << R"({"a":1})"_ba
        << R"({"__action":"setPluginData","key":"  ","value":5})"_ba
        << R"({"a":1})"_ba;
    QTest::newRow("a non-empty test-results map merges like any key")
        << "null"_ba
        << R"({"__action":"setPluginData","key":"p","value":{"pluginApiManualTestResults":1}})"_ba
        << R"({"pluginApiManualTestResults":1})"_ba;
}

void tst_ActionInterpreter::setPluginData()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, expected);
    if (stored != "null")
        appState->pluginData["p"] = json(stored);
    int notified = 0;
    connect(appState.get(), &AppState::changed, this, [&] { ++notified; });
    apply(action);
    QCOMPARE(jsonText(data("p")), jsonText(json(expected)));
    QCOMPARE(notified,
             json(action).contains("key") && trimmedText(lenientText(json(action), "key")).empty()
                 ? 0
                 : 1);
}

void tst_ActionInterpreter::variableImporterReplacesAndDropsDraftInputs()
{
    appState->pluginData["variableImporter"] = json(R"({"draft":{"name":"old"},"other":1})");
    renderer->textModels().modelFor("draftName").setText(u"old"_s);
    sharedControllerBinds()["draftName"] = "pluginData.variableImporter.draft.name";
    renderer->textModels().modelFor("url").setText(u"kept"_s);
    sharedControllerBinds()["url"] = "activeRequest.url";

    apply(
        R"({"__action":"setPluginData","key":"variableImporter","value":{"draft":{"name":"new"}}})");
    QCOMPARE(jsonText(data("variableImporter")), uR"({"draft":{"name":"new"}})"_s);
    QVERIFY(!renderer->textModels().find("draftName"));
    QVERIFY(!sharedControllerBinds().count("draftName"));
    QVERIFY(renderer->textModels().find("url"));
    QCOMPARE(texts(renderer->textModels().inputIds()), QStringList{u"url"_s});
}

void tst_ActionInterpreter::hardClear()
{
    for (const char *key : {"pluginApiManualTestResults", "runtimeUiMutationTestResults"}) {
        appState->pluginData["runtimeHiddenTargets"] = json(R"(["a"])");
        appState->pluginData["runtimeNodeOverrides"] = json(R"({"a":{"x":1}})");
        appState->pluginData["runtimeNodeMutations"] = json(R"({"a":{"empty":true}})");
        appState->pluginData[key] = json(R"({"run":1})");
        ui().setHidden("kept", Json(true));
        apply(R"({"__action":"setPluginData","key":")" + QByteArray(key) + R"(","value":{}})");
        QCOMPARE(jsonText(data("runtimeHiddenTargets")), u"[]"_s);
        QCOMPARE(jsonText(data("runtimeNodeOverrides")), u"{}"_s);
        QCOMPARE(jsonText(data("runtimeNodeMutations")), u"{}"_s);
        QCOMPARE(jsonText(data(key)), u"{}"_s);
        // The renderer's own runtime changes stay.
        QVERIFY(ui().isHidden("kept"));
    }
}

void tst_ActionInterpreter::setValueAndSetText()
{
    const std::string url = appState->activeRequest->url;
    renderer->textModels().modelFor("urlInput").setText(QString::fromStdString(url));
    // The core record of urlInput carries its bind; without it the core id still writes.
    Json *record = UiTargetRegistry::shared().find("urlInput");
    QVERIFY(record);
    record->erase("bind");

    apply(R"({"__action":"ui.setText","targetId":"urlInput","value":"web:shown.test"})");
    QCOMPARE(appState->activeRequest->url, url);
    QCOMPARE(renderer->textModels().find("urlInput")->text(), u"web:shown.test"_s);
    QCOMPARE(jsonText(ui().nodeOverridesFor("urlInput")),
             uR"({"value":"web:shown.test","text":"web:shown.test"})"_s);

    apply(R"({"__action":"ui.setValue","targetId":" urlInput ","value":"web:written.test"})");
    QCOMPARE(QString::fromStdString(appState->activeRequest->url), u"web:written.test"_s);
    QCOMPARE(renderer->textModels().find("urlInput")->cursor(),
             int(std::strlen("web:written.test")));

    // A bound record writes its own bind; a number is read as its text.
    UiTargetRegistry::shared().set("limit",
                                   json(R"({"targetId":"limit","bind":"pluginData.p.limit"})"));
    apply(R"({"__action":"ui.setValue","targetId":"limit","value":5})");
    QCOMPARE(jsonText(data("p")), uR"({"limit":"5"})"_s);
    QCOMPARE(QString::fromStdString(steps.back().substr(0, 9)), u"setValue "_s);
    QVERIFY(steps.back().find(R"("bind":"pluginData.p.limit")") != std::string::npos);

    // No target id: nothing at all.
    const std::size_t recorded = steps.size();
    apply(R"({"__action":"ui.setValue","targetId":"  ","value":"x"})");
    QCOMPARE(steps.size(), recorded);
}

void tst_ActionInterpreter::setPropsAfterDisable()
{
    apply(R"({"__action":"ui.disable","targetId":"save"})");
    QCOMPARE(jsonText(ui().nodeOverridesFor("save")), uR"({"disabled":true})"_s);
    apply(R"({"__action":"ui.setProps","targetId":"save","props":{"label":"Store"}})");
    QCOMPARE(jsonText(ui().nodeOverridesFor("save")), uR"({"label":"Store"})"_s);
    apply(R"({"__action":"ui.setProps","targetId":"save","props":"not a map"})");
    QCOMPARE(jsonText(ui().nodeOverridesFor("save")), uR"({"label":"Store"})"_s);
    QCOMPARE(texts(steps),
             QStringList{uR"(setProps {"targetId":"save","props":{"label":"Store"},"notify":true})"_s});
}

void tst_ActionInterpreter::appendReplaceEmpty()
{
    apply(R"([{"__action":"ui.append","targetId":"box","node":{"type":"text","text":"one"}},
              {"__action":"ui.append","targetId":"box","node":{"type":"text","text":"two"}}])");
    QCOMPARE(jsonText(ui().mutationsFor("box")),
             uR"({"append":[{"type":"text","text":"one"},{"type":"text","text":"two"}]})"_s);
    apply(R"({"__action":"ui.replaceWith","targetId":"box","node":{"type":"text","text":"only"}})");
    QCOMPARE(jsonText(ui().mutationsFor("box")),
             uR"({"replaceWith":{"type":"text","text":"only"}})"_s);

    apply(R"([{"__action":"ui.empty","targetId":"list"},
              {"__action":"ui.append","targetId":"list","node":{"type":"text","text":"tail"}}])");
    QCOMPARE(jsonText(ui().mutationsFor("list")),
             uR"({"append":[{"type":"text","text":"tail"}]})"_s);

    // Aliases reach the canonical target.
    apply(R"({"__action":"ui.prepend","targetId":"right panel","node":{"type":"divider"}})");
    QCOMPARE(jsonText(ui().mutationsFor("rightPanel")), uR"({"prepend":[{"type":"divider"}]})"_s);
    QCOMPARE(steps.size(), std::size_t(6));
}

void tst_ActionInterpreter::classChanges()
{
    apply(R"([{"__action":"ui.addClass","targetId":"card","className":" warn "},
              {"__action":"ui.addClass","targetId":"card","className":"wide"},
              {"__action":"ui.addClass","targetId":"card","className":"warn"}])");
    QCOMPARE(jsonText(ui().nodeOverridesFor("card")), uR"({"className":"warn wide"})"_s);
    apply(R"({"__action":"ui.removeClass","targetId":"card","className":"warn"})");
    QCOMPARE(jsonText(ui().nodeOverridesFor("card")), uR"({"className":"wide"})"_s);
    apply(R"({"__action":"ui.removeClass","targetId":"plain","className":"x"})");
    QCOMPARE(jsonText(ui().nodeOverridesFor("plain")), uR"({"className":""})"_s);
    apply(R"({"__action":"ui.addClass","targetId":"card","className":"  "})");
    QCOMPARE(jsonText(ui().nodeOverridesFor("card")), uR"({"className":"wide"})"_s);
    QVERIFY(steps.empty());
}

void tst_ActionInterpreter::hiddenTargets()
{
    apply(R"([{"__action":"ui.hide","targetId":"a"},{"__action":"ui.remove","targetId":"b"}])");
    QVERIFY(ui().isHidden("a") && ui().isHidden("b"));
    apply(R"({"__action":"ui.show","targetId":"a"})");
    QVERIFY(!ui().isHidden("a"));
    apply(R"({"__action":"ui.resetHidden"})");
    QVERIFY(!ui().isHidden("b"));
    apply(
        R"([{"__action":"ui.hide","targetId":"c"},{"__action":"ui.setProps","targetId":"d","props":{"x":1}}])");
    renderer->textModels().modelFor("draft").setText(u"x"_s);
    sharedControllerBinds()["draft"] = "pluginData.variableImporter.draft.x";
    apply(R"({"__action":"ui.resetRuntimeUi"})");
    QVERIFY(!ui().isHidden("c"));
    QVERIFY(!ui().hasNodeOverrides("d"));
    QVERIFY(!renderer->textModels().find("draft"));
    QCOMPARE(QString::fromStdString(steps.front().substr(0, 5)), u"hide "_s);
}

void tst_ActionInterpreter::focus_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("focused");
    QTest::newRow("selector with a hash")
        << R"({"__action":"ui.focus","selector":"#urlInput"})"_ba << u"urlInput"_s;
    QTest::newRow("target id first")
        << R"({"__action":"focus","targetId":" body ","id":"x"})"_ba << u"body"_s;
    QTest::newRow("id before selector")
        << R"({"__action":"ui.requestFocus","targetId":"","id":"x","selector":"#y"})"_ba << u"x"_s;
    QTest::newRow("nothing given") << R"({"__action":"ui.focus"})"_ba << QString();
}

void tst_ActionInterpreter::focus()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, focused);
    apply(action);
    QCOMPARE(texts(this->focused), focused.isEmpty() ? QStringList{} : QStringList{focused});
}

void tst_ActionInterpreter::setFields()
{
    apply(R"({"__action":"setFields","fields":{"activeRequest.url":"web:f.test",
              "activeRequest.headers":{"Accept":"json","X-N":5,"X-Null":null},
              "pluginData.p.count":7}})");
    QCOMPARE(QString::fromStdString(appState->activeRequest->url), u"web:f.test"_s);
    QCOMPARE(jsonText(headersToJson(appState->activeRequest->headers)),
             uR"({"Accept":"json","X-N":"5","X-Null":""})"_s);
    QCOMPARE(jsonText(data("p")), uR"({"count":"7"})"_s);

    apply(R"({"__action":"setFields","fields":{"activeRequest.headers":"Accept: none"}})");
    QCOMPARE(jsonText(headersToJson(appState->activeRequest->headers)),
             uR"({"Accept":"json","X-N":"5","X-Null":""})"_s);
    apply(R"({"__action":"setFields","fields":["not a map"]})");
    QCOMPARE(QString::fromStdString(appState->activeRequest->url), u"web:f.test"_s);
}

void tst_ActionInterpreter::triggerTarget()
{
    manager->answers["core.request.send"] = {
        Json{{"__action", "setPluginData"}, {"key", "sent"}, {"value", true}}};
    apply(
        R"({"__action":"triggerTarget","targetId":"sendButton","payload":{"afterSendCommand":" show.response "}})");
    QCOMPARE(texts(manager->runIds()), QStringList{u"core.request.send"_s});
    QCOMPARE(jsonText(manager->runs[0].second),
             uR"({"payload":{"afterSendCommand":" show.response "}})"_s);
    QCOMPARE(jsonText(data("sent")), u"true"_s);
    QVERIFY(pressed.empty());

    apply(R"({"__action":"ui.triggerTarget","targetId":" sendButton "})");
    apply(R"({"__action":"triggerTarget","query":"open settings"})");
    apply(R"({"__action":"triggerTarget","targetId":"","query":"hidden by blank"})");
    QCOMPARE(texts(pressed), (QStringList{u"sendButton"_s, u"open settings"_s}));
    QCOMPARE(steps.size(), std::size_t(3));
    QCOMPARE(QString::fromStdString(steps.back()), uR"(click {"targetId":"open settings","notify":true})"_s);

    // A blank afterSendCommand hides the postSendCommand beside it.
    QVERIFY(!MainActionInterpreter::actionPayloadAfterSendCommand(
        json(R"({"afterSendCommand":" ","postSendCommand":"x"})")));
    QCOMPARE(
        QString::fromStdString(*MainActionInterpreter::actionPayloadAfterSendCommand(json(
            R"({"afterSendCommand":null,"responseCommand":" r ","payload":{"afterSendCommand":"p"}})"))),
        u"r"_s);
}

void tst_ActionInterpreter::runCommandRow()
{
    manager->answers["tool.run"] = {
        Json{{"__action", "setPluginData"}, {"key", "ran"}, {"value", 1}}};
    apply(
        R"({"__action":"runCommand","command":" tool.run ","payload":{"a":1},"commandId":"ignored"})");
    QCOMPARE(texts(manager->runIds()), QStringList{u"tool.run"_s});
    QCOMPARE(jsonText(manager->runs[0].second), uR"({"payload":{"a":1}})"_s);
    QCOMPARE(jsonText(data("ran")), u"1"_s);
    QCOMPARE(QString::fromStdString(steps.front()),
             uR"(command {"command":"tool.run","payload":{"a":1},"notify":true})"_s);

    apply(R"({"__action":"runCommand","command":"requestTabsFixed.newTab"})");
    QCOMPARE(texts(pressed), QStringList{u"core requestTabsFixed.newTab"_s});
    QCOMPARE(manager->runs.size(), std::size_t(1));

    apply(R"({"__action":"runCommand","commandId":"tool.run"})");
    QCOMPARE(manager->runs.size(), std::size_t(1));
    QCOMPARE(failureOf(R"({"__action":"runCommand","command":"nobody.registers"})"),
             u"Exception: Command not found: nobody.registers"_s);
}

void tst_ActionInterpreter::runCommandChainPastTheBound()
{
    manager->answers["loop"] = {
        Json::array({Json{{"__action", "runCommand"}, {"command", "loop"}}})};
    QCOMPARE(failureOf(R"({"__action":"runCommand","command":"loop"})"),
             u"Exception: Command nesting is deeper than 16 levels: loop"_s);
    QCOMPARE(manager->runs.size(), std::size_t(PluginManager::commandNestingLimit - 1));
}

void tst_ActionInterpreter::failureEndsTheList()
{
    const QString failure = failureOf(R"([{"__action":"setPluginData","key":"first","value":1},
        {"__action":"runCommand","command":"missing"},
        {"__action":"setPluginData","key":"third","value":3}])");
    QCOMPARE(failure, u"Exception: Command not found: missing"_s);
    QCOMPARE(jsonText(data("first")), u"1"_s);
    QCOMPARE(jsonText(data("third")), uR"("<absent>")"_s);
}

void tst_ActionInterpreter::busActions()
{
    int notified = 0;
    connect(appState.get(), &AppState::changed, this, [&] { ++notified; });
    apply(R"({"__action":"bus.setVariable","name":"token","value":"abc"})");
    QVERIFY(notified >= 1);
    QVERIFY(dumpJson(manager->pluginBusSnapshot()).find("abc") != std::string::npos);
}

void tst_ActionInterpreter::deviceActions_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("bluetooth without an operation, with its defaults")
        << R"({"__action":"ble.run"})"_ba << u"bluetooth-test-plugin"_s
        << R"({"bluetooth":{"ok":false,"operation":"unknown","error":"Unsupported Bluetooth operation: unknown","updatedAt":"<time>"},"bluetoothStatus":"Bluetooth unknown failed: Unsupported Bluetooth operation: unknown","lastBluetoothResult":{"ok":false,"operation":"unknown","error":"Unsupported Bluetooth operation: unknown","updatedAt":"<time>"},"updatedAt":"<time>"})"_ba;
    QTest::newRow("microphone permission with its status")
        << R"({"__action":"microphone.request"})"_ba << u"voice-workflow-recorder"_s
        << R"({"voiceStatus":"Microphone permission granted.","microphonePermission":{"ok":true,"kind":"microphone","permission":"granted","updatedAt":"<time>"},"updatedAt":"<time>"})"_ba;
    QTest::newRow("stopping when nothing records")
        << R"({"__action":"nativeVoice.stopAndTranscribe"})"_ba << u"voice-workflow-recorder"_s
        << R"({"voiceStatus":"No microphone recording is active.","nativeRecording":false,"recordingError":"not_recording","nativeVoiceRecording":{"ok":false,"recording":false,"error":"not_recording","message":"No microphone recording is active."},"updatedAt":"<time>"})"_ba;
    QTest::newRow("camera probe, released afterwards")
        << R"({"__action":"camera.request","pluginId":"cam","microphone":true})"_ba << u"cam"_s
        << R"({"cameraPermission":{"ok":true,"kind":"camera+microphone","permission":"granted","streamId":"s1","audioTracks":1,"videoTracks":1,"tracks":[{"id":"audio-1","kind":"audio","label":"Fake Mic","enabled":true},{"id":"video-1","kind":"video","label":"  Fake Camera  ","enabled":true}],"updatedAt":"<time>"},"updatedAt":"<time>"})"_ba;
}

void tst_ActionInterpreter::deviceActions()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, entry);
    QFETCH(QByteArray, expected);
    apply(action);
    QCOMPARE(jsonText(withoutTimes(data(entry.toStdString().c_str()))), jsonText(json(expected)));
    if (!fakeCamera->streams.empty())
        QVERIFY(fakeCamera->streams.back()->released);
    QCOMPARE(failureOf(R"({"__action":"openai.transcribeAudio","audioBase64":" "})"),
             u"Exception: openai.transcribeAudio requires audioBase64."_s);
}

void tst_ActionInterpreter::platformActions()
{
    // An unknown name: the result under the name, its status, and the same result again.
    apply(R"({"__action":"clipboard.run","method":"clipboard.read","pluginId":"mine"})");
    Json entry = data("mine");
    QCOMPARE(jsonText(entry["clipboard.read"]["error"]), uR"("Unsupported platform operation.")"_s);
    QCOMPARE(jsonText(entry["clipboard.read"]["unsupported"]), u"true"_s);
    QCOMPARE(jsonText(entry["platformStatus"]),
             uR"("Platform clipboard.read failed: Unsupported platform operation.")"_s);
    QCOMPARE(jsonText(entry["lastPlatformResult"]), jsonText(entry["clipboard.read"]));

    // No name: capabilities, under the action's result key.
    apply(R"({"__action":"platform","resultKey":"caps"})");
    entry = data("platform-apis-test-plugin");
    QCOMPARE(jsonText(entry["caps"]["ok"]), u"true"_s);
    QCOMPARE(jsonText(entry["caps"]["operation"]), uR"("capabilities")"_s);
    QCOMPARE(jsonText(entry["platformStatus"]), uR"("Platform capabilities completed.")"_s);
}

void tst_ActionInterpreter::saveTextFile()
{
    QTemporaryDir dir;
    ScriptedFilePicker picker;
    const QString path = dir.filePath(u"out.json"_s);
    picker.answers.push_back(path.toStdString());
    apply(R"({"__action":"exportTextFile","fileName":"../../etc/report.json","data":{"a":[1]},
              "allowedExtensions":[".json","txt"],"dialogTitle":"Export"})");
    QCOMPARE(texts(picker.requests), QStringList{u"save Export report.json json,txt"_s});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), R"({"a":[1]})"_ba);
    QCOMPARE(texts(messages), QStringList{u"Saved report.json"_s});

    // Cancelled: nothing is written or shown.
    apply(R"({"__action":"saveTextFile","text":"x"})");
    QCOMPARE(QString::fromStdString(picker.requests.back()),
             u"save Save file ostrevan-export.json "_s);
    QCOMPARE(messages.size(), std::size_t(1));

    // A write that fails is raised.
    picker.answers.push_back(dir.filePath(u"missing/dir/out.txt"_s).toStdString());
    QVERIFY(!failureOf(R"({"__action":"downloadTextFile","content":"x"})").isEmpty());
}

void tst_ActionInterpreter::latestResponseDisplay()
{
    appState->pluginData["lastResponseBody"] = "{\"id\":7}";
    Json shown;
    ports().showMessage = [&](Json action) -> QCoro::Task<> {
        shown = action;
        co_return;
    };
    apply(R"({"__action":"showMessage","kind":"ResponseBody","message":"old"})");
    QCOMPARE(jsonText(shown),
             uR"({"__action":"showMessage","kind":"ResponseBody","message":"{\"id\":7}"})"_s);
    apply(R"({"__action":"showMessage","kind":"other","message":"old"})");
    QCOMPARE(jsonText(shown.at("message")), uR"("old")"_s);
}

QTEST_GUILESS_MAIN(tst_ActionInterpreter)
#include "tst_action_interpreter.moc"
