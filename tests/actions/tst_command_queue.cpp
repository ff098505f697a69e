/*
 * Runs the plugin command queue, and the context it hands to commands, against scripted answers on
 * a virtual clock. A test scripts a result, error or duration per command id, enqueues commands
 * through the renderer's actions, then advances the timers. The queue runs one command at a time
 * through the manager, applies the returned action to the shared AppState and keeps the last
 * failure in its plugin data. Tests read the outcome from the manager's run lists and from that
 * state. Other tests call the context's methods directly to check payloads and summaries.
 */
#include "actions/ActionRuntime.h"
#include "common/GlobalInput.h"
#include "plugins/AppDefinitionBuilder.h"
#include "plugins/CommandExtraContext.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetRegistry.h"
#include "support/ComposedRenderer.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "support/VirtualQueueTimers.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Adds two things to the scripted manager: a way to install an app definition, and the start times
// that the timing tests measure delays with.
class QueueManager : public ScriptedCommandManager
{
public:
    using ScriptedCommandManager::ScriptedCommandManager;
    // Whatever is published here is what manager->appDefinition() returns afterwards, so tests
    // publish first and then build the renderer from its layout.
    void publish(Json definition)
    {
        appDefinitionBuilder().publishAppDefinition(std::move(definition));
    }
    // The clock time of every run's start.
    std::vector<std::int64_t> startedAt;
    // A plain function that returns the base task, not a coroutine of its own, so the time is
    // taken at the moment of the call, before the scripted duration passes. Ids without a scripted
    // answer are recorded too.
    QCoro::Task<Json> runCommand(std::string id, Json extraContext = Json::object()) override
    {
        startedAt.push_back(epochMicros());
        return ScriptedCommandManager::runCommand(std::move(id), std::move(extraContext));
    }
};

// Gives both sides of a QCOMPARE the same Qt type, so a mismatch in order or content is printed by
// Qt Test.
QStringList texts(const std::vector<std::string> &items)
{
    QStringList list;
    for (const std::string &item : items)
        list << QString::fromStdString(item);
    return list;
}

// Returns a copy, so a record that was read stays unchanged when later commands replace it. A
// missing key and a stored null both come back as null; tests that must tell absence apart use
// pluginData.contains instead.
Json pluginDataOr(const AppState &appState, const char *key)
{
    const Json *value = findMember(appState.pluginData, key);
    return value ? *value : Json();
}

} // namespace

class tst_CommandQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around each test function and around each row of a
    // data-driven one, so no row sees the state of the row before it. A slot ending in _data
    // supplies the rows for the slot of the same name.
    void init();
    void cleanup();
    void burstStartsOneDrainInOrder();
    void blankIdIsIgnored();
    void quietWait_data();
    void quietWait();
    void slowCommandTimesOutAndLateSuccessClearsItsRecord();
    void dialogTimeDoesNotCount();
    void failureReplacesAnotherCommandsRecord();
    void chainedCommands();
    void chainWithoutCommand();
    void chainPastTheBound();
    void jobContext();
    void theRegistryOfACommandHoldsTheLongBody();
    void flushWritesBoundInputs();
    void nodeCommandContext();
    void payloadResolution_data();
    void payloadResolution();
    void nodeSummaries_data();
    void nodeSummaries();
    void resultSummaries_data();
    void resultSummaries();
    void disposalStopsTheQueue();

private:
    // Declared from the most basic to the most dependent: the timers use the clock, the manager
    // uses the state and the timers, and the renderer uses the state and the manager. Implicit
    // destruction therefore runs in the same safe order as cleanup().
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<QueueManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;

    // The queue and the context live inside the renderer, so these references are good just until
    // the renderer is reset. Fetch them anew instead of storing them.
    PluginCommandQueue &queue() { return renderer->composition.actions.queue; }
    PluginCommandContext &context() { return renderer->composition.actions.context; }
    // The payload is captured by value, so the context callback doesn't depend on the caller's
    // argument still existing when it is called. The id is also passed as the third argument.
    void enqueue(const std::string &id, Json payload = Json::object())
    {
        renderer->actions().runPluginCommandAfterInput(
            id,
            [payload] {
                return Json{{"payload", payload}};
            },
            id);
    }
};

void tst_CommandQueue::init()
{
    clock = std::make_unique<FakeClock>();
    timers = std::make_unique<VirtualQueueTimers>(*clock);
    // The last input time and the controller binds are shared outside the fixture. A press left
    // over from an earlier test could make the drain wait, and a leftover bind could write into
    // this test's request.
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    // Tests read activeRequest, for example its url and name, so a request has to exist before the
    // renderer is composed.
    appState->createRequest();
    manager = std::make_unique<QueueManager>(*appState);
    // The manager keeps a plain pointer to the timers, which is why cleanup resets the manager
    // before them.
    manager->timers = timers.get();
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    // Must come before the first enqueue, so that the drain delay, the quiet wait and the time
    // limit all run on virtual time.
    queue().setTimers(*timers);
}

void tst_CommandQueue::cleanup()
{
    // Reverse order of init(): each object goes before the ones it refers to.
    renderer.reset();
    manager.reset();
    appState.reset();
    timers.reset();
    clock.reset();
    sharedControllerBinds().clear();
}

void tst_CommandQueue::burstStartsOneDrainInOrder()
{
    manager->answers["first"] = {};
    manager->answers["second"] = {};
    enqueue("first");
    // Half a millisecond is less than the 1 ms between an enqueue and its drain, so the second
    // command joins a queue whose drain is scheduled but hasn't started. Hence two queued entries
    // and no runs.
    timers->advanceMicros(500);
    enqueue("second");
    QCOMPARE(queue().size(), std::size_t(2));
    QCOMPARE(manager->runs.size(), std::size_t(0));

    timers->advanceMillis(50);
    QCOMPARE(texts(manager->runIds()), (QStringList{u"first"_s, u"second"_s}));
    // One drain took both commands; the second enqueue didn't schedule another.
    QCOMPARE(queue().drainsStarted(), 1);
    QVERIFY(!queue().draining());
    QCOMPARE(queue().size(), std::size_t(0));
}

void tst_CommandQueue::blankIdIsIgnored()
{
    renderer->actions().runPluginCommandAfterInput(
        "   ", [] { return Json::object(); }, "blank");
    QCOMPARE(queue().size(), std::size_t(0));
    // No pending timer means the blank id was refused before a drain was scheduled, not dropped by
    // a drain later.
    QCOMPARE(timers->pendingCount(), std::size_t(0));
}

void tst_CommandQueue::quietWait_data()
{
    QTest::addColumn<int>("pressBeforeDrainMicros");
    QTest::addColumn<bool>("quietWait");
    QTest::addColumn<int>("expectedDelayMicros");
    // The rows imply a quiet period of 5 ms after a press: 2 ms have passed at the drain, so 3 ms
    // remain, while after 10 ms nothing remains.
    QTest::newRow("a press 2 ms before waits 3 ms more") << 2000 << true << 3000;
    QTest::newRow("a press 10 ms before does not wait") << 10000 << true << 0;
    QTest::newRow("no quiet wait when it is turned off") << 2000 << false << 0;
}

void tst_CommandQueue::quietWait()
{
    QFETCH(int, pressBeforeDrainMicros);
    QFETCH(bool, quietWait);
    QFETCH(int, expectedDelayMicros);
    queue().settings.quietWait = quietWait;
    manager->answers["run"] = {};

    const std::int64_t start = clock->nowMicros();
    // The drain starts 1 ms after the enqueue; the press falls that far before it.
    clock->setMicros(start + 1000 - pressBeforeDrainMicros);
    // Marks the press while the clock stands at the press time. For the 2000 row that is start +
    // 1000 - 2000, or 1 ms before start; the clock then returns to start for the enqueue.
    renderer->markPluginInput();
    clock->setMicros(start);
    enqueue("run");
    timers->advanceMillis(30);

    QCOMPARE(manager->startedAt.size(), std::size_t(1));
    // The 1000 is the fixed drain delay and the rest is the quiet wait. The first row gives 1000 +
    // 3000, so the command starts 4 ms after the enqueue.
    QCOMPARE(manager->startedAt.front() - start, std::int64_t(1000 + expectedDelayMicros));
}

void tst_CommandQueue::slowCommandTimesOutAndLateSuccessClearsItsRecord()
{
    // The answer holds the result, then an error text that is empty on success, then the run's
    // duration. Nine seconds goes past the queue's eight-second limit while still ending with a
    // usable result.
    manager->answers["slow"] = {
        Json{{"__action", "setPluginData"}, {"key", "slowResult"}, {"value", Json{{"done", true}}}},
        {},
        9s};
    manager->answers["next"] = {};
    const std::int64_t start = clock->nowMicros();
    enqueue("slow");
    enqueue("next");

    // The command starts about 1 ms in, so at 7999 ms its eight seconds aren't over. Nothing is
    // recorded yet, and "next" is still held back behind it.
    timers->advanceMillis(7999);
    QVERIFY(pluginDataOr(*appState, "lastPluginRuntimeError").is_null());
    QCOMPARE(texts(manager->finished), QStringList{});

    // Now at 8009 ms, past the limit. The timeout is recorded under the slow command's id and the
    // queue moves on, but the command itself isn't cancelled.
    timers->advanceMillis(10);
    const Json record = pluginDataOr(*appState, "lastPluginRuntimeError");
    QCOMPARE(QString::fromStdString(lenientText(record, "message")),
             u"TimeoutException after 0:00:08.000000: Future not completed"_s);
    QCOMPARE(QString::fromStdString(lenientText(record, "command")), u"slow"_s);
    QVERIFY(!lenientText(record, "at").empty());
    QCOMPARE(texts(manager->finished), QStringList{u"next"_s});
    // "next" starts right after the timeout at about 8 s, rather than waiting for the slow command
    // to end at 9 s.
    QVERIFY(manager->startedAt.back() - start < 8'100'000);

    // At 9109 ms the slow command has ended. Its late result is still applied, and because the
    // stored record names this same command, its success removes the record.
    timers->advanceMillis(1100);
    QCOMPARE(texts(manager->finished), (QStringList{u"next"_s, u"slow"_s}));
    QCOMPARE(jsonText(pluginDataOr(*appState, "slowResult")), uR"({"done":true})"_s);
    QVERIFY(!appState->pluginData.contains("lastPluginRuntimeError"));
}

void tst_CommandQueue::dialogTimeDoesNotCount()
{
    // The result opens a dialog that the user leaves open for a minute.
    renderer->composition.actions.ports.handleOtherAction = [this](Json) -> QCoro::Task<> {
        co_await queueDelay(*timers, 60s);
    };
    // Five seconds is within the limit, but with the dialog the whole entry takes about 65 s. A
    // limit that covered the action as well would record a timeout here.
    manager->answers["ask"] = {Json{{"__action", "askTheUser"}}, "", 5s};
    manager->answers["next"] = {};
    enqueue("ask");
    enqueue("next");

    timers->advanceMillis(30'000);
    QVERIFY(!appState->pluginData.contains("lastPluginRuntimeError"));
    // "ask" counts as finished because its run ended at 5 s, yet "next" hasn't run: the queue
    // waits for the action to complete before it takes the next entry.
    QCOMPARE(texts(manager->finished), QStringList{u"ask"_s});

    // At 70 s the dialog has been closed for about 5 s, so "next" has had its turn.
    timers->advanceMillis(40'000);
    QVERIFY(!appState->pluginData.contains("lastPluginRuntimeError"));
    QCOMPARE(texts(manager->finished), (QStringList{u"ask"_s, u"next"_s}));
}

void tst_CommandQueue::failureReplacesAnotherCommandsRecord()
{
    // Seeded with a record of a different command, to show that a failure replaces it whatever
    // command it names.
    appState->pluginData["lastPluginRuntimeError"] =
        Json{{"message", "old"}, {"command", "other"}, {"at", "then"}};
    manager->answers["broken"] = {Json(), "boom"};
    manager->answers["other"] = {};
    enqueue("broken");
    timers->advanceMillis(20);
    const Json record = pluginDataOr(*appState, "lastPluginRuntimeError");
    QCOMPARE(jsonText(record.at("message")), uR"("Exception: boom")"_s);
    QCOMPARE(jsonText(record.at("command")), uR"("broken")"_s);
    QCOMPARE(record.size(), std::size_t(3));

    // The success of "other" leaves the record of "broken" in place. A success clears just a
    // record that carries its own command id.
    enqueue("other");
    timers->advanceMillis(20);
    QCOMPARE(jsonText(pluginDataOr(*appState, "lastPluginRuntimeError").at("command")),
             uR"("broken")"_s);

    // No answer is scripted for this id, so the manager reports it as unknown, and that failure
    // takes the same path into the record as a scripted error.
    enqueue("missing");
    timers->advanceMillis(20);
    QCOMPARE(jsonText(pluginDataOr(*appState, "lastPluginRuntimeError").at("message")),
             uR"("Exception: Command not found: missing")"_s);
}

void tst_CommandQueue::chainedCommands()
{
    // The command name has spaces around it to show that it is trimmed before the chained run. The
    // null member shows that a key which is present is passed on even without a value.
    manager->answers["a"] = {Json{{"__action", "runCommand"},
                                  {"command", " b "},
                                  {"payload", Json{{"x", 1}}},
                                  {"afterSendCommand", nullptr}}};
    manager->answers["b"] = {
        Json{{"__action", "setPluginData"}, {"key", "chain"}, {"value", "done"}}};
    enqueue("a");
    timers->advanceMillis(20);

    QCOMPARE(texts(manager->runIds()), (QStringList{u"a"_s, u"b"_s}));
    // The chained command gets the payload and afterSendCommand from the result that asked for it,
    // and not the action or command members.
    QCOMPARE(jsonText(manager->runs[1].second),
             uR"({"payload":{"x":1},"afterSendCommand":null})"_s);
    QCOMPARE(jsonText(pluginDataOr(*appState, "chain")), uR"("done")"_s);
    const Json logs = pluginDataOr(*appState, "pluginDebugLogs");
    QCOMPARE(logs.size(), std::size_t(3));
    // Cuts away the varying text before the tag so the rest can be compared exactly. If the tag
    // were missing, find would give npos and substr would throw, failing the test.
    const auto line = [&](std::size_t i) {
        const std::string text = logs.at(i).get<std::string>();
        return QString::fromStdString(text.substr(text.find("] [ui-command] ")));
    };
    // The chained run happens inside the handling of a's result, so b's return is logged before
    // a's. The summary of a prints the command untrimmed, which explains the two spaces before
    // "keys".
    QCOMPARE(line(0), u"] [ui-command] a chaining to b"_s);
    QCOMPARE(
        line(1),
        u"] [ui-command] b returned Map(action=setPluginData command=null keys=[__action,key,value])"_s);
    QCOMPARE(
        line(2),
        u"] [ui-command] a returned Map(action=runCommand command= b  keys=[__action,command,payload,afterSendCommand])"_s);
}

void tst_CommandQueue::chainWithoutCommand()
{
    // An empty command that is present is an error; commandId isn't used in its place. The result
    // also uses "action" instead of "__action", and is still recognised as a chain.
    manager->answers["a"] = {Json{{"action", "runCommand"}, {"command", ""}, {"commandId", "b"}}};
    manager->answers["b"] = {};
    enqueue("a");
    timers->advanceMillis(20);
    QCOMPARE(texts(manager->runIds()), QStringList{u"a"_s});
    QCOMPARE(jsonText(pluginDataOr(*appState, "lastPluginRuntimeError").at("message")),
             uR"("Exception: runCommand requires a command")"_s);
}

void tst_CommandQueue::chainPastTheBound()
{
    // The command asks for itself again on each run, so nothing but the nesting limit ends the
    // chain.
    manager->answers["loop"] = {Json{{"__action", "runCommand"}, {"command", "loop"}}};
    manager->answers["after"] = {};
    enqueue("loop");
    enqueue("after");
    timers->advanceMillis(50);
    // The loop accounts for commandNestingLimit runs and "after" for the extra one: the failed
    // chain doesn't stop the rest of the queue.
    QCOMPARE(manager->runs.size(), std::size_t(PluginManager::commandNestingLimit + 1));
    // The "at" value is copied from the actual record because it depends on the time; the
    // comparison still checks the message, the command and the order of members.
    QCOMPARE(jsonText(pluginDataOr(*appState, "lastPluginRuntimeError")),
             jsonText(Json{{"message", "Exception: Command nesting is deeper than 16 levels: loop"},
                           {"command", "loop"},
                           {"at", pluginDataOr(*appState, "lastPluginRuntimeError").at("at")}}));
    QCOMPARE(QString::fromStdString(manager->runIds().back()), u"after"_s);
}

void tst_CommandQueue::jobContext()
{
    // The definition carries plugin data under several names, plus state and pluginBus, so that
    // the last check can show which members are left out of the context.
    manager->publish(json(R"({"title":"T","layout":{"type":"column","id":"root","children":[
        {"type":"button","id":"urlInput","label":"Go","className":" big  red "},
        {"type":"text","targetId":"note","text":null}]},
        "pluginData":{"big":1},"appData":{"big":1},"appdata":{"big":1},"state":{},"pluginBus":{},
        "custom":true})"));
    renderer->build(manager->appDefinition().at("layout"));
    manager->answers["cmd"] = {};
    renderer->actions().runPluginCommandAfterInput(
        "cmd",
        [] {
            // The caller supplies its own registry entry, which has to be merged with the records
            // of the renderer rather than replaced by them.
            return Json{{"payload", Json{{"k", "v"}}},
                        {"uiTargetRegistry", Json{{"fromCaller", Json{{"id", "fromCaller"}}}}}};
        },
        "cmd");
    timers->advanceMillis(20);

    QCOMPARE(manager->runs.size(), std::size_t(1));
    const Json &sent = manager->runs[0].second;
    std::vector<std::string> keys;
    for (const auto &[key, value] : sent.items())
        keys.push_back(key);
    // Json keeps insertion order, so this checks the order too: the caller's members come first,
    // then the ones the queue adds.
    QCOMPARE(texts(keys), (QStringList{u"payload"_s, u"uiTargetRegistry"_s, u"uiState"_s,
                                       u"appDefinition"_s, u"uiNodes"_s}));
    // The registry travels as one JSON text, written from the records where they are.
    const std::optional<std::string_view> registryText =
        jsonTextOfMember(sent.at("uiTargetRegistry"));
    QVERIFY(registryText);
    const Json registry = parseJson(*registryText);
    QVERIFY(registry.contains("fromCaller"));
    // The definition's node wins over the live record of the same id.
    QCOMPARE(
        jsonText(registry.at("urlInput")),
        uR"({"id":"urlInput","targetId":"urlInput","type":"button","label":"Go","classes":["big","red"],"className":" big  red "})"_s);
    // The layout has no such node, so this entry comes from the renderer's live records.
    QVERIFY(registry.contains("responseViewer"));
    // The column, the button and the text: containers count as nodes too.
    QCOMPARE(sent.at("uiNodes").size(), std::size_t(3));
    QCOMPARE(jsonText(sent.at("uiState").at("urlInput")),
             jsonText(Json{{"value", appState->activeRequest->url}}));
    // The transforms' copies of plugin data and state stay out; other members travel.
    std::vector<std::string> definitionKeys;
    for (const auto &[key, value] : sent.at("appDefinition").items())
        definitionKeys.push_back(key);
    QCOMPARE(texts(definitionKeys), (QStringList{u"title"_s, u"layout"_s, u"custom"_s}));
}

void tst_CommandQueue::theRegistryOfACommandHoldsTheLongBody()
{
    // The registry holds a long body apart from its records; the command reads them whole.
    std::string body;
    for (int line = 0; body.size() < 200 * 1024; ++line)
        body += "line " + std::to_string(line) + "\n";
    appState->response = ApiResponse(200, {}, body);
    manager->publish(json(R"({"title":"T","layout":{"type":"column","id":"root","children":[
        {"type":"responseViewer"}]}})"));
    renderer->build(manager->appDefinition().at("layout"));
    manager->answers["cmd"] = {};
    renderer->actions().runPluginCommandAfterInput(
        "cmd", [] { return Json::object(); }, "cmd");
    timers->advanceMillis(20);

    QCOMPARE(manager->runs.size(), std::size_t(1));
    const std::optional<std::string_view> registryText =
        jsonTextOfMember(manager->runs[0].second.at("uiTargetRegistry"));
    QVERIFY(registryText);
    const Json registry = parseJson(*registryText);
    // The same body is reachable under two ids and two members; each must hold the full text, not
    // a shortened form or a reference.
    for (const char *id : {"responseViewer", "response.body"}) {
        QVERIFY2(registry.at(id).at("value") == body, id);
        QVERIFY2(registry.at(id).at("body") == body, id);
    }
    QCOMPARE(lenientText(registry.at("response.body.line.2"), "value"), "line 1");
}

void tst_CommandQueue::flushWritesBoundInputs()
{
    renderer->build(json(R"({"type":"column","children":[]})"));
    renderer->textModels().modelFor("urlInput").setText(u"https://example.test/typed"_s);
    // Binds map an input id to the request field it edits. Both inputs are bound, so the bind
    // alone doesn't decide whether the text is written back.
    sharedControllerBinds()["urlInput"] = "activeRequest.url";
    renderer->textModels().modelFor("offscreen").setText(u"kept"_s);
    sharedControllerBinds()["offscreen"] = "activeRequest.name";
    // Taken before the command runs, so the later comparison proves that the offscreen text never
    // reached the request.
    const std::string name = appState->activeRequest->name;

    manager->answers["cmd"] = {};
    enqueue("cmd");
    timers->advanceMillis(20);
    QCOMPARE(QString::fromStdString(appState->activeRequest->url), u"https://example.test/typed"_s);
    // Only inputs drawn in the current build are written back.
    QCOMPARE(appState->activeRequest->name, name);
    // The input that wasn't written back is still reported to the command in uiState, with its
    // current text.
    QCOMPARE(jsonText(manager->runs[0].second.at("uiState").at("offscreen")),
             uR"({"value":"kept"})"_s);
}

void tst_CommandQueue::nodeCommandContext()
{
    renderer->build(json(R"({"type":"column","children":[{"type":"button","id":"go"}]})"));
    renderer->textModels().modelFor("nameKey").setText(u"Accept"_s);
    renderer->textModels().modelFor("other").setText(u"x"_s);
    const Json node = json(R"({"type":"button","id":"go","payload":{"target":"other"}})");
    const Json context = this->context().nodeCommandContext(node);
    // "other" is the id of an input, so the target becomes its text "x". The key is absent from
    // the payload and is filled from "nameKey", whose id contains the word.
    QCOMPARE(jsonText(context.at("payload")), uR"({"target":"x","key":"Accept"})"_s);
    std::vector<std::string> stateIds;
    for (const auto &[id, value] : context.at("uiState").items())
        stateIds.push_back(id);
    // The two inputs made above feed the payload but aren't listed in this uiState.
    QCOMPARE(texts(stateIds), (QStringList{u"urlInput"_s, u"methodDropdown"_s,
                                           u"requestNameInput"_s, u"bodyEditor"_s}));
    QVERIFY(context.at("uiTargetRegistry").contains("go"));
}

void tst_CommandQueue::payloadResolution_data()
{
    // A list of pairs rather than an object, because the first matching input wins and the order
    // is therefore part of the case.
    QTest::addColumn<QByteArray>("inputs"); // id -> text, in creation order
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("an input id becomes its text") << R"([["city","Oslo"]])"_ba
                                                  << R"({"place":"city","n":3})"_ba
                                                  << R"({"place":"Oslo","n":3})"_ba;
    QTest::newRow("__fromInput naming no input gives empty text")
        << R"([["city","Oslo"]])"_ba
        << R"({"a":{"__fromInput":"nowhere"},"b":{"__fromInput":"city"}})"_ba
        << R"({"a":"","b":"Oslo"})"_ba;
    QTest::newRow("a null __fromInput stays as it is") << R"([])"_ba
                                                       << R"({"a":{"__fromInput":null}})"_ba
                                                       << R"({"a":{"__fromInput":null}})"_ba;
    QTest::newRow("key and value from inputs that name them")
        << R"([["headerKey","Accept"],["headerValue","json"],["city","Oslo"]])"_ba
        << R"({})"_ba
        << R"({"key":"Accept","value":"json"})"_ba;
    // "firstKey" matches but is blank, so it is skipped; "secondKey" gives the value and
    // "thirdKey" is too late.
    QTest::newRow("the first non-blank key input wins")
        << R"([["firstKey",""],["secondKey","chosen"],["thirdKey","late"]])"_ba
        << R"({})"_ba
        << R"({"key":"chosen"})"_ba;
    QTest::newRow("a payload key that is not blank stays") << R"([["someKey","typed"]])"_ba
                                                           << R"({"key":"given"})"_ba
                                                           << R"({"key":"given"})"_ba;
    // The id is matched without regard to case and contains both words. A key of just spaces
    // counts as blank, so it is filled as well.
    QTest::newRow("one input can fill both") << R"([["KeyValue","both"]])"_ba
                                             << R"({"key":"  "})"_ba
                                             << R"({"key":"both","value":"both"})"_ba;
    // The text payload is dropped and an empty object takes its place. The input "x" names neither
    // key nor value, so nothing is filled in.
    QTest::newRow("a payload that is not a map") << R"([["x","1"]])"_ba
                                                 << R"("text")"_ba
                                                 << R"({})"_ba;
}

void tst_CommandQueue::payloadResolution()
{
    QFETCH(QByteArray, inputs);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    // Asking for a model creates it when it is new, so this loop also sets the creation order.
    for (const Json &input : json(inputs))
        renderer->textModels()
            .modelFor(input.at(0).get<std::string>())
            .setText(QString::fromStdString(input.at(1).get<std::string>()));
    const Json node{{"type", "button"}, {"payload", json(payload)}};
    QCOMPARE(jsonText(context().resolvedPayloadForNode(node)), jsonText(json(expected)));
}

void tst_CommandQueue::nodeSummaries_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("summary");
    // Words from classes come first, then those from className. The number 7 becomes text, and the
    // original className keeps its spaces.
    QTest::newRow("class words split, className kept as it is")
        << R"({"type":"button","id":"b","classes":["primary wide",7],"className":"  big  "})"_ba
        << R"({"id":"b","targetId":"b","type":"button","classes":["primary","wide","7","big"],"className":"  big  "})"_ba;
    // A null label is kept, but a null class gives neither a classes list nor a copy of itself.
    QTest::newRow("target id fills the id; null texts are copied")
        << R"({"type":"text","targetId":"t","label":null,"class":null})"_ba
        << R"({"id":"t","targetId":"t","type":"text","label":null})"_ba;
    // Without any id both fields are still present as empty text, so readers of a summary can rely
    // on them.
    QTest::newRow("neither id")
        << R"({"type":"divider","value":3,"class":"a b"})"_ba
        << R"({"id":"","targetId":"","type":"divider","value":3,"classes":["a","b"],"class":"a b"})"_ba;
}

void tst_CommandQueue::nodeSummaries()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, summary);
    QCOMPARE(jsonText(PluginCommandContext::uiNodeSummary(json(node))), jsonText(json(summary)));
}

void tst_CommandQueue::resultSummaries_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("summary");
    QTest::newRow("a list") << R"([1,2,3])"_ba << u"List(3)"_s;
    // Ten keys are given and eight are listed, which bounds the log line; i and j are left out. A
    // missing action or command prints as null.
    QTest::newRow("ten keys list the first eight")
        << R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})"_ba
        << u"Map(action=null command=null keys=[a,b,c,d,e,f,g,h])"_s;
    // The summary uses commandId when command is absent.
    QTest::newRow("action and commandId")
        << R"({"action":"showMessage","commandId":"x.y"})"_ba
        << u"Map(action=showMessage command=x.y keys=[action,commandId])"_s;
    QTest::newRow("__action wins over action")
        << R"({"__action":"a","action":"b","command":"c"})"_ba
        << u"Map(action=a command=c keys=[__action,action,command])"_s;
}

void tst_CommandQueue::resultSummaries()
{
    QFETCH(QByteArray, result);
    QFETCH(QString, summary);
    QCOMPARE(QString::fromStdString(PluginCommandContext::summarizePluginResult(json(result))),
             summary);
}

void tst_CommandQueue::disposalStopsTheQueue()
{
    // The action would leave a visible mark in plugin data, so its absence later shows that the
    // result was discarded.
    manager->answers["running"] = {
        Json{{"__action", "setPluginData"}, {"key", "late"}, {"value", 1}}, "", 2s};
    manager->answers["queued"] = {};
    enqueue("running");
    enqueue("queued");
    timers->advanceMillis(10);
    QCOMPARE(manager->runs.size(), std::size_t(1));
    // Disposed while the first command is in progress and the second is waiting.
    renderer->dispose();
    timers->advanceMillis(10'000);
    // The manager still completes the run that had begun, but its result isn't applied, no error
    // is recorded, and the waiting command isn't started.
    QCOMPARE(texts(manager->finished), QStringList{u"running"_s});
    QVERIFY(!appState->pluginData.contains("late"));
    QVERIFY(!appState->pluginData.contains("lastPluginRuntimeError"));

    // Destroying the renderer while a command still runs leaves nothing to call back.
    manager->answers["other"] = {Json{{"__action", "setPluginData"}, {"key", "late"}, {"value", 1}},
                                 "", 2s};
    auto second = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    // init() gave the virtual timers to the first renderer's queue alone, so this new queue needs
    // them too before its first command.
    second->composition.actions.queue.setTimers(*timers);
    second->actions().runPluginCommandAfterInput(
        "other", [] { return Json::object(); }, "other");
    timers->advanceMillis(10);
    // The two runs are "running" and "other"; "queued" still hasn't run.
    QCOMPARE(manager->runs.size(), std::size_t(2));
    // Stronger than dispose(): the queue object itself is gone when the command ends 2 s after its
    // start, so its completion must not reach back into it.
    second.reset();
    timers->advanceMillis(10'000);
    QVERIFY(!appState->pluginData.contains("late"));
}

// Runs the tests with a QCoreApplication and no GUI. The moc output is included after it because
// the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(tst_CommandQueue)
#include "tst_command_queue.moc"
