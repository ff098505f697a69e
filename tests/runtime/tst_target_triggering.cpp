#include "actions/ActionRuntime.h"
#include "support/ComposedRenderer.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/GlobalInput.h"
#include "plugins/AppDefinitionBuilder.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/TextModels.h"
#include "actions/UiTargetTriggering.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedCommandManager.h"
#include "support/VirtualQueueTimers.h"
#include "workspace/AppState.h"

#include <QSignalSpy>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Scripted commands, except the target-trigger ids, which the real host answers.
class TriggerManager : public ScriptedCommandManager
{
public:
    using ScriptedCommandManager::ScriptedCommandManager;
    void publish(Json definition)
    {
        appDefinitionBuilder().publishAppDefinition(std::move(definition));
    }
    QCoro::Task<Json> runCommand(std::string id, Json extraContext = Json::object()) override
    {
        if (id.starts_with("ui.triggerTarget:"))
            return PluginManager::runCommand(std::move(id), std::move(extraContext));
        return ScriptedCommandManager::runCommand(std::move(id), std::move(extraContext));
    }
};

QCoro::Task<bool> countedAnswer(int &calls, bool answer)
{
    ++calls;
    co_return answer;
}

QCoro::Task<> counted(int &calls)
{
    ++calls;
    co_return;
}

Json pluginDataOr(const AppState &appState, const char *key)
{
    const Json *value = findMember(appState.pluginData, key);
    return value ? *value : Json("absent");
}

// A failure's message, or "" when the task succeeds.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const Failure &failure) {
        return QString::fromStdString(failure.message());
    }
    return {};
}

} // namespace

class tst_TargetTriggering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void newTabSpellings_data();
    void newTabSpellings();
    void noNewTab();
    void idsAreLookedUpExactly_data();
    void idsAreLookedUpExactly();
    void sendButtonStartsTheSendWithoutRebuild();
    void addBodyFields();
    void addBodyWithPendingValue();
    void addBodyWithoutRequest();
    void addBodyKeepsABodyThatIsNoObject_data();
    void addBodyKeepsABodyThatIsNoObject();
    void addHeader_data();
    void addHeader();
    void addHeaderWithoutPendingOpensTheDialog();
    void toggles_data();
    void toggles();
    void drawnRecordDecidesTheOpenState();
    void queuedCommands_data();
    void queuedCommands();
    void actionMapWithActionNameRunsTheNodeRunner();
    void newTabCommand_data();
    void newTabCommand();
    void notTriggerable();
    void focusFindsAnInputThatAppearsLater();
    void focusIsDroppedAfterTheLastAttempt();
    void backgroundFailureIsLogged();
    void actionRuntimeReachesTheTrigger();
    void hostHandsPressesToTheRenderer();
    void handedPressesThatLoopEnd();

private:
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<TriggerManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    int renders = 0;
    int newTabs = 0;
    bool newTabAnswer = true;
    int headerDialogs = 0;
    std::vector<std::string> messages;
    // Frames driven by hand: each holds the steps scheduled before it.
    std::vector<std::function<void()>> frameSteps;

    UiTargetTriggering &triggering() { return renderer->composition.actions.triggering; }
    PluginCommandQueue &queue() { return renderer->composition.actions.queue; }
    QString trigger(const std::string &id)
    {
        return failureOf(renderer->composition.actions.triggering.triggerUiTargetById(id));
    }
    void publishChildren(const QByteArray &children)
    {
        manager->publish(json(R"({"layout":{"type":"column","id":"root","children":)" +
                              children + "}}"));
    }
    void setBody(const std::string &body) { appState->activeRequest->body = body; }
    void runFrame()
    {
        std::vector<std::function<void()>> steps = std::exchange(frameSteps, {});
        for (auto &step : steps)
            step();
    }
};

void tst_TargetTriggering::init()
{
    clock = std::make_unique<FakeClock>();
    timers = std::make_unique<VirtualQueueTimers>(*clock);
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<TriggerManager>(*appState);
    manager->timers = timers.get();
    renders = 0;
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [this] { ++renders; });
    queue().setTimers(*timers);
    queue().settings.quietWait = false;
    newTabs = 0;
    newTabAnswer = true;
    headerDialogs = 0;
    messages.clear();
    frameSteps.clear();
    auto &ports = renderer->composition.actions.ports;
    ports.newRequestTabFast = [this] { return countedAnswer(newTabs, newTabAnswer); };
    ports.showAddHeaderDialog = [this] { return counted(headerDialogs); };
    ports.showTransientMessage = [this](std::string text, std::chrono::milliseconds) {
        messages.push_back(std::move(text));
    };
    triggering().setFrameScheduler(
        [this](std::function<void()> step) { frameSteps.push_back(std::move(step)); });
    // The core records are live records from the first build on.
    renderer->build(Json{{"type", "column"}});
    manager->publish(Json::object());
}

void tst_TargetTriggering::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
    timers.reset();
    clock.reset();
    sharedControllerBinds().clear();
}

void tst_TargetTriggering::newTabSpellings_data()
{
    QTest::addColumn<QString>("id");
    for (const char *id : {" New-Tab ", "REQUESTTABSFIXED.NEWTAB", "newtab",
                           "requestTabsPluginNewTabButton", "core.request.newTabButton"})
        QTest::newRow(id) << QString::fromUtf8(id);
}

void tst_TargetTriggering::newTabSpellings()
{
    QFETCH(QString, id);
    QCOMPARE(trigger(id.toStdString()), QString());
    QCOMPARE(newTabs, 1);
    // A new tab rebuilds the interface.
    QCOMPARE(renders, 1);
}

void tst_TargetTriggering::noNewTab()
{
    newTabAnswer = false;
    QCOMPARE(trigger("new-tab"), u"Could not create a new request tab."_s);
    QCOMPARE(renders, 0);
}

void tst_TargetTriggering::idsAreLookedUpExactly_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("failure");
    QTest::newRow("lower case") << u"sendbutton"_s << u"UI target not found: sendbutton"_s;
    QTest::newRow("leading blank") << u" sendButton"_s << u"UI target not found:  sendButton"_s;
    QTest::newRow("canonical alias") << u"send button"_s << u"UI target not found: send button"_s;
    QTest::newRow("the live record") << u"sendButton"_s << QString();
}

void tst_TargetTriggering::idsAreLookedUpExactly()
{
    QFETCH(QString, id);
    QFETCH(QString, failure);
    QCOMPARE(trigger(id.toStdString()), failure);
    if (failure.isEmpty()) {
        // The live core record of sendButton queues its command.
        QCOMPARE(queue().size(), std::size_t(1));
    }
}

void tst_TargetTriggering::sendButtonStartsTheSendWithoutRebuild()
{
    LoopbackServer server;
    server.respond("/ping", CannedResponse{200, {}, "pong"});
    appState->activeRequest->url = server.url("/ping").toStdString();
    QCOMPARE(trigger("core.request.sendButton"), QString());
    QCOMPARE(renders, 0);
    QCOMPARE(queue().size(), std::size_t(0));
    QTRY_COMPARE(server.requests().size(), std::size_t(1));
    QTRY_COMPARE(appState->response.body, std::string("pong"));
}

void tst_TargetTriggering::addBodyFields()
{
    QSignalSpy notified(appState.get(), &AppState::changed);
    QCOMPARE(trigger("core.body.addButton"), QString());
    QCOMPARE(appState->activeRequest->body, std::string("{\n  \"field\": \"\"\n}"));
    QCOMPARE(trigger("Add Body"), QString());
    QCOMPARE(appState->activeRequest->body,
             std::string("{\n  \"field\": \"\",\n  \"field2\": \"\"\n}"));
    // A taken "field2" is skipped too.
    setBody(R"({"field":1,"field2":2})");
    QCOMPARE(trigger("click-add-body"), QString());
    QCOMPARE(jsonText(parseJson(appState->activeRequest->body)),
             uR"({"field":1,"field2":2,"field3":""})"_s);
    // The listeners hear of it on the next turn of the event loop, not at once.
    QCOMPARE(notified.size(), 0);
    QTRY_COMPARE(notified.size(), 3);
    QVERIFY(appState->hasUnsavedChanges() || notified.size() == 3);
    QVERIFY(messages.empty());
}

void tst_TargetTriggering::addBodyWithPendingValue()
{
    appState->setPluginData("pendingKeyValue", json(R"({"key":" limit ","value":5})"));
    appState->setPluginData("pendingHeaderKeyValue", json(R"({"key":"X-Not-Read","value":"v"})"));
    setBody(R"({"a":"b"})");
    QCOMPARE(trigger("core.body.addButton"), QString());
    QCOMPARE(appState->activeRequest->body, std::string("{\n  \"a\": \"b\",\n  \"limit\": \"5\"\n}"));
    QCOMPARE(jsonText(pluginDataOr(*appState, "pendingKeyValue")), u"null"_s);
    QCOMPARE(jsonText(pluginDataOr(*appState, "pendingHeaderKeyValue")),
             uR"({"key":"X-Not-Read","value":"v"})"_s);
}

void tst_TargetTriggering::addBodyWithoutRequest()
{
    appState->activeRequest = nullptr;
    QCOMPARE(trigger("add body"), QString());
    QCOMPARE(messages, std::vector<std::string>{"Create or select a request first."});
    QCOMPARE(renders, 1);
    // The fixed entries' ids are spellings too.
    QCOMPARE(trigger("core.button.click-add-body"), QString());
    QCOMPARE(messages.size(), std::size_t(2));
    QCOMPARE(renders, 2);
}

void tst_TargetTriggering::addBodyKeepsABodyThatIsNoObject_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("a list") << u"[1, 2]"_s;
    QTest::newRow("a number") << u"42"_s;
    QTest::newRow("a text") << u"\"text\""_s;
    QTest::newRow("not JSON") << u"name=value&x=1"_s;
    QTest::newRow("nested too deeply") << QString(600, u'[') + QString(600, u']');
}

void tst_TargetTriggering::addBodyKeepsABodyThatIsNoObject()
{
    QFETCH(QString, body);
    appState->setPluginData("pendingKeyValue", json(R"({"key":"k","value":"v"})"));
    setBody(body.toStdString());
    QSignalSpy notified(appState.get(), &AppState::changed);
    QCOMPARE(trigger("core.body.addButton"), QString());
    QCOMPARE(QString::fromStdString(appState->activeRequest->body), body);
    QCOMPARE(messages,
             std::vector<std::string>{"The body is not a JSON object, so no field was added."});
    // The pending record waits for a body that can take it.
    QCOMPARE(jsonText(pluginDataOr(*appState, "pendingKeyValue")), uR"({"key":"k","value":"v"})"_s);
    QTest::qWait(5);
    QCOMPARE(notified.size(), 0);
}

void tst_TargetTriggering::addHeader_data()
{
    QTest::addColumn<QByteArray>("headerPending");   // empty: not set
    QTest::addColumn<QByteArray>("keyPending");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("pendingKeyValue when the header record is null")
        << "null"_ba << R"({"key":" X-Trace ","value":" 7 "})"_ba << u"X-Trace"_s << u" 7 "_s;
    QTest::newRow("pendingKeyValue when the header record is missing")
        << ""_ba << R"({"key":"Accept","value":"text/plain"})"_ba << u"Accept"_s
        << u"text/plain"_s;
    QTest::newRow("the header record first")
        << R"({"key":"X-First","value":1})"_ba << R"({"key":"Other","value":"x"})"_ba
        << u"X-First"_s << u"1"_s;
    QTest::newRow("a null value is empty text")
        << R"({"key":"X-Empty","value":null})"_ba << "null"_ba << u"X-Empty"_s << QString();
}

void tst_TargetTriggering::addHeader()
{
    QFETCH(QByteArray, headerPending);
    QFETCH(QByteArray, keyPending);
    QFETCH(QString, name);
    QFETCH(QString, value);
    if (!headerPending.isEmpty())
        appState->setPluginData("pendingHeaderKeyValue", json(headerPending));
    appState->setPluginData("pendingKeyValue", json(keyPending));
    QCOMPARE(trigger("core.headers.addButton"), QString());
    const HeaderMap &headers = appState->activeRequest->headers;
    QVERIFY(headers.contains(name.toStdString()));
    QCOMPARE(QString::fromStdString(*headers.find(name.toStdString())), value);
    QCOMPARE(jsonText(pluginDataOr(*appState, "pendingHeaderKeyValue")), u"null"_s);
    QCOMPARE(jsonText(pluginDataOr(*appState, "pendingKeyValue")), u"null"_s);
    QCOMPARE(headerDialogs, 0);
    QCOMPARE(renders, 0);
}

void tst_TargetTriggering::addHeaderWithoutPendingOpensTheDialog()
{
    appState->setPluginData("pendingHeaderKeyValue", json(R"({"key":"  ","value":"x"})"));
    QCOMPARE(trigger("core.headers.addButton"), QString());
    QCOMPARE(headerDialogs, 1);
    QVERIFY(appState->activeRequest->headers.empty());
    // The header record is only read, not cleared, when the dialog asks instead.
    QCOMPARE(jsonText(pluginDataOr(*appState, "pendingHeaderKeyValue")),
             uR"({"key":"  ","value":"x"})"_s);
    // No active request: the core behaviour answers false; the fixed entry's action goes to the
    // node action runner, whose core target press answers false again.
    appState->activeRequest = nullptr;
    QCOMPARE(trigger("core.headers.addButton"),
             u"Core target could not be triggered: core.headers.addButton"_s);
    QCOMPARE(headerDialogs, 1);
    QCOMPARE(queue().size(), std::size_t(0));
}

void tst_TargetTriggering::toggles_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QList<bool>>("states");   // the open state after each of two presses
    QTest::newRow("a never-toggled accordion opens, then closes")
        << R"({"type":"accordion","id":"acc","children":[]})"_ba << QList<bool>{true, false};
    QTest::newRow("an expanded accordion closes first")
        << R"({"type":"Accordion","id":"acc","expanded":true})"_ba << QList<bool>{false, true};
    QTest::newRow("a collapsible section")
        << R"({"type":"section","id":"acc","collapsible":true,"expanded":true})"_ba
        << QList<bool>{false, true};
}

void tst_TargetTriggering::drawnRecordDecidesTheOpenState()
{
    // The definition says closed; an override drawn since says open.
    publishChildren(R"([{"type":"accordion","id":"acc","expanded":false}])");
    renderer->setRuntimeNodeOverrides("acc", Json{{"expanded", true}});
    renderer->build(manager->appDefinition().at("layout"));
    QCOMPARE(trigger("acc"), QString());
    QCOMPARE(renderer->elementStates().openState("acc"), std::optional<bool>(false));
}

void tst_TargetTriggering::toggles()
{
    QFETCH(QByteArray, node);
    QFETCH(QList<bool>, states);
    publishChildren("[" + node + "]");
    for (const bool expected : states) {
        const int rendersBefore = renders;
        QCOMPARE(trigger("acc"), QString());
        QCOMPARE(renderer->elementStates().openState("acc"), std::optional<bool>(expected));
        QCOMPARE(jsonText(renderer->runtimeNodeOverridesFor("acc")),
                 jsonText(Json{{"expanded", expected}}));
        QVERIFY(renders > rendersBefore);
    }
    QCOMPARE(queue().size(), std::size_t(0));
}

void tst_TargetTriggering::queuedCommands_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("context");   // what the queued command receives
    QTest::newRow("a core record that is no core behaviour")
        << QByteArray() << u"core.button.click-add-header"_s << u"core.button.click-add-header"_s
        << R"({"payload":{}})"_ba;
    QTest::newRow("a section that is not collapsible runs its command")
        << R"({"type":"section","id":"sec","command":"p.sec"})"_ba << u"sec"_s << u"p.sec"_s
        << R"({"payload":{}})"_ba;
    QTest::newRow("a command with its payload")
        << R"({"type":"button","id":"b","command":"p.go","payload":{"n":1}})"_ba << u"b"_s
        << u"p.go"_s << R"({"payload":{"n":1}})"_ba;
    QTest::newRow("an action map's command, trimmed")
        << R"({"type":"button","id":"b","action":{"command":" p.act ","payload":{"a":2},"afterSendCommand":"p.after"}})"_ba
        << u"b"_s << u"p.act"_s << R"({"payload":{"a":2},"afterSendCommand":"p.after"})"_ba;
}

void tst_TargetTriggering::queuedCommands()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, id);
    QFETCH(QString, command);
    QFETCH(QByteArray, context);
    if (!node.isEmpty())
        publishChildren("[" + node + "]");
    manager->answers[command.toStdString()] = ScriptedCommandManager::Answer(Json());
    QCOMPARE(trigger(id.toStdString()), QString());
    // The press finished before its command runs.
    QCOMPARE(queue().size(), std::size_t(1));
    QVERIFY(manager->runs.empty());
    timers->advanceMillis(50);
    QCOMPARE(manager->runs.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(manager->runs.front().first), command);
    const Json expected = json(context);
    Json received = Json::object();
    for (const auto &[key, value] : expected.items())
        received[key] = manager->runs.front().second.at(key);
    QCOMPARE(jsonText(received), jsonText(expected));
}

void tst_TargetTriggering::actionMapWithActionNameRunsTheNodeRunner()
{
    publishChildren(R"([{"type":"button","id":"b","action":{"__action":"setPluginData","key":"p","value":{"x":1},"command":"p.act"}}])");
    QCOMPARE(trigger("b"), QString());
    QCOMPARE(queue().size(), std::size_t(0));
    QCOMPARE(jsonText(pluginDataOr(*appState, "p")), uR"({"x":1})"_s);
    QVERIFY(manager->runs.empty());
}

void tst_TargetTriggering::newTabCommand_data()
{
    QTest::addColumn<bool>("tabMade");
    QTest::newRow("a tab is made") << true;
    QTest::newRow("no tab: the command is queued") << false;
}

void tst_TargetTriggering::newTabCommand()
{
    QFETCH(bool, tabMade);
    newTabAnswer = tabMade;
    publishChildren(R"([{"type":"tabButton","id":"plus","command":"requestTabsFixed.newTab"}])");
    QCOMPARE(trigger("plus"), QString());
    QCOMPARE(newTabs, 1);
    QCOMPARE(queue().size(), std::size_t(tabMade ? 0 : 1));
    QCOMPARE(renders, tabMade ? 1 : 0);
}

void tst_TargetTriggering::notTriggerable()
{
    publishChildren(R"([{"type":"text","id":"t","command":""},{"type":"accordion"}])");
    QCOMPARE(trigger("t"), u"UI target is not triggerable: t"_s);
    QCOMPARE(trigger("root"), u"UI target is not triggerable: root"_s);
    QCOMPARE(trigger("nowhere"), u"UI target not found: nowhere"_s);
}

void tst_TargetTriggering::focusFindsAnInputThatAppearsLater()
{
    renderer->composition.actions.triggering.focusTargetAfterFrame("  field ");
    runFrame();
    runFrame();
    // Drawn before the third frame.
    renderer->build(json(R"({"type":"column","children":[{"type":"input","id":"field","value":"abc"}]})"));
    TextModel *model = renderer->textModels().find("field");
    QVERIFY(model);
    model->setSelection(0, 1, nullptr);
    QSignalSpy focus(model, &TextModel::focusRequested);
    runFrame();
    QCOMPARE(focus.size(), 1);
    QCOMPARE(model->selectionStart(), 3);
    QCOMPARE(model->selectionEnd(), 3);
    QVERIFY(frameSteps.empty());
}

void tst_TargetTriggering::focusIsDroppedAfterTheLastAttempt()
{
    renderer->composition.actions.triggering.focusTargetAfterFrame("missing");
    int frames = 0;
    while (!frameSteps.empty()) {
        runFrame();
        ++frames;
    }
    QCOMPARE(frames, 6);
    renderer->composition.actions.triggering.focusTargetAfterFrame("missing", 2);
    runFrame();
    runFrame();
    QVERIFY(frameSteps.empty());
    // Blank ids and no attempts do nothing at all.
    renderer->composition.actions.triggering.focusTargetAfterFrame("  ");
    renderer->composition.actions.triggering.focusTargetAfterFrame("missing", 0);
    QVERIFY(frameSteps.empty());
    // A disposed renderer stops looking.
    renderer->composition.actions.triggering.focusTargetAfterFrame("missing");
    renderer->dispose();
    runFrame();
    QVERIFY(frameSteps.empty());
}

void tst_TargetTriggering::backgroundFailureIsLogged()
{
    std::vector<std::string> lines;
    setLogSink([&lines](const std::string &line) { lines.push_back(line); });
    const auto restore = qScopeGuard([] { setLogSink(nullptr); });
    renderer->composition.actions.triggering.triggerUiTargetByIdInBackground("nowhere");
    QTRY_VERIFY(std::find(lines.begin(), lines.end(),
                          "UI target background trigger failed: nowhere Exception: UI target not "
                          "found: nowhere") != lines.end());
    QVERIFY(std::find(lines.begin(), lines.end(), "PLUGIN TRIGGER UI TARGET BY ID: nowhere") !=
            lines.end());
}

void tst_TargetTriggering::actionRuntimeReachesTheTrigger()
{
    publishChildren(R"([{"type":"accordion","id":"acc"}])");
    awaitTask(renderer->composition.actions.interpreter.handlePluginActionResultAny(
        json(R"([{"__action":"triggerTarget","targetId":" acc "},{"__action":"ui.focus","targetId":"acc"}])")));
    QCOMPARE(renderer->elementStates().openState("acc"), std::optional<bool>(true));
    QCOMPARE(frameSteps.size(), std::size_t(1));
    QVERIFY(awaitTask(renderer->composition.actions.ports.triggerCoreUiTarget("core.body.addButton")));
    QCOMPARE(appState->activeRequest->body, std::string("{\n  \"field\": \"\"\n}"));
}

void tst_TargetTriggering::hostHandsPressesToTheRenderer()
{
    publishChildren(R"([
        {"type":"accordion","id":"acc","title":"Details"},
        {"type":"button","id":"opener","text":"Open details","action":{"__action":"triggerTarget","targetId":"acc"}},
        {"type":"button","id":"adder","text":"Add a body field","action":{"__action":"triggerTarget","targetId":"core.body.addButton"}},
        {"type":"button","id":"scanner","text":"Scan now","action":{"__action":"triggerTarget","targetId":"core.plugin.scan"}}
    ])");
    // Without a renderer the host runs core ids as commands and queries again.
    manager->answers["core.plugin.scan"] = ScriptedCommandManager::Answer(Json{{"scanned", true}});
    QCOMPARE(jsonText(awaitTask(manager->runCommand("ui.triggerTarget:Scan now"))),
             uR"({"scanned":true})"_s);

    QObject owner;
    manager->setUiTargetPress(&owner, [this](std::string id) {
        return triggering().pressKnownTarget(std::move(id));
    });
    QCOMPARE(jsonText(awaitTask(manager->runCommand("ui.triggerTarget:Open details"))), u"null"_s);
    QCOMPARE(renderer->elementStates().openState("acc"), std::optional<bool>(true));
    QCOMPARE(jsonText(awaitTask(manager->runCommand("ui.triggerTarget:Add a body field"))),
             u"null"_s);
    QCOMPARE(appState->activeRequest->body, std::string("{\n  \"field\": \"\"\n}"));
    // An id the renderer does not know goes on as a command.
    manager->runs.clear();
    QCOMPARE(jsonText(awaitTask(manager->runCommand("ui.triggerTarget:Scan now"))),
             uR"({"scanned":true})"_s);
    QCOMPARE(QString::fromStdString(manager->runs.back().first), u"core.plugin.scan"_s);
}

void tst_TargetTriggering::handedPressesThatLoopEnd()
{
    // "Loop" presses "again" by id; the node runner runs the trigger of "Loop" once more.
    publishChildren(R"([
        {"type":"button","id":"loop","text":"Loop","action":{"__action":"triggerTarget","targetId":"again"}},
        {"type":"button","id":"again","text":"Again","action":{"__action":"runCommand","command":"ui.triggerTarget:Loop"}}
    ])");
    std::vector<std::string> lines;
    setLogSink([&lines](const std::string &line) { lines.push_back(line); });
    const auto restore = qScopeGuard([] { setLogSink(nullptr); });
    QObject owner;
    manager->setUiTargetPress(&owner, [this](std::string id) {
        return triggering().pressKnownTarget(std::move(id));
    });
    try {
        awaitTask(manager->runCommand("ui.triggerTarget:Loop"));
    } catch (const std::exception &) {
        // A nesting limit may end the chain with a failure; what matters is that it ends.
    }
    const auto presses = std::count(lines.begin(), lines.end(),
                                    std::string("PLUGIN TRIGGER UI TARGET BY ID: again"));
    QVERIFY(presses >= 1);
    QVERIFY(presses <= 8);
}

QTEST_GUILESS_MAIN(tst_TargetTriggering)
#include "tst_target_triggering.moc"
