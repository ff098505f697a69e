#include "common/Failure.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/CommandTestManager.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedFilePicker.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const char *const steppingPlugin = R"JS(
module.exports = {
  commands: {
    // Counts its runs in the plugin data and asks to be run again inside itself.
    'step.loop': (ctx) => {
      ctx.setPluginData('runs', (ctx.pluginData.runs || 0) + 1);
      return {__action: 'multi', actions: [{__action: 'runCommand', command: 'step.loop'}]};
    },
    'step.file': (ctx) => ({seen: ctx.file}),
    'step.touch': (ctx) => { ctx.setPluginData('touched', (ctx.pluginData.touched || 0) + 1); return 1; },
    'step.nothing': (ctx) => { if (ctx.request) ctx.request.url = 'https://changed.test/'; },
    'step.ok': (ctx) => ({ok: true}),
    // A collection whose folders nest ctx.payload.depth deep.
    'step.deepCollection': (ctx) => {
      let folder = {id: 'f', name: 'F', requests: [{id: 'deep', name: 'Deep'}]};
      for (let i = 1; i < ctx.payload.depth; ++i) folder = {id: 'f', name: 'F', folders: [folder]};
      return {__action: 'addCollection', collection: {id: 'deep', name: 'Deep', folders: [folder]}};
    },
    // Puts a text of ctx.payload.length characters under the member ctx.payload.member of the
    // entry "grown"; maps merge, so the entry grows member by member.
    'step.grow': (ctx) => ({__action: 'setPluginData', key: 'grown',
                            value: {[ctx.payload.member]: 'x'.repeat(ctx.payload.length)}}),
    'step.huge': (ctx) => { ctx.setPluginData('huge', 'x'.repeat(50 * 1024 * 1024)); return 1; },
    // Presses a control whose command is this one again.
    'step.viaTrigger': (ctx) => ({__action: 'multi',
                                  actions: [{__action: 'runCommand', command: 'ui.triggerTarget:loopButton'}]}),
  },
};
)JS";

} // namespace

class tst_CommandResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void envelope();
    void aliases_data();
    void aliases();
    void appliedHere_data();
    void appliedHere();
    void malformedResults_data();
    void malformedResults();
    void requestReplacement_data();
    void requestReplacement();
    void multiHandedOver();
    void multiRunInProcess_data();
    void multiRunInProcess();
    void multiWithUnknownStepsRebuildsOnce();
    void pickTextFile();
    void nestingStopsAtTheLimit();
    void deeplyNestedCollectionIsRefused_data();
    void deeplyNestedCollectionIsRefused();
    void oversizedPluginDataIsRefused();
    void nestingThroughTargetTriggersStops();
    void sendRequestById();
    void refreshes();

private:
    Json apply(const Json &value)
    {
        return awaitTask(manager->commandDispatcher().applyPluginCommandResult(value, plugin, 0));
    }
    std::string failureOf(const Json &value)
    {
        try {
            apply(value);
        } catch (const std::exception &error) {
            return error.what();
        }
        return "(no failure)";
    }
    // Rebuilds published from now until the first one has come (or a few seconds passed) and a
    // quiet moment after it: a slow machine delays the first, not the count.
    int rebuildsSettled(int quietMs = 200)
    {
        QSignalSpy rebuilds(manager.get(), &PluginManager::appDefinitionChanged);
        rebuilds.wait(5000);
        QTest::qWait(quietMs);
        return int(rebuilds.count());
    }

    std::unique_ptr<QTemporaryDir> supportDir;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<CommandTestManager> manager;
    PluginPackagePtr plugin;
};

void tst_CommandResult::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
}

void tst_CommandResult::init()
{
    supportDir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
    manager.reset();
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<CommandTestManager>(*state, std::make_shared<FakePreferencesStore>());
    manager->declared["step"] = {"step.loop", "step.file", "step.touch", "step.nothing", "step.ok",
                                 "step.viaTrigger", "step.deepCollection", "step.grow", "step.huge"};
    manager->install(Json::array({pluginPackageJson("step", steppingPlugin)}));
    plugin = manager->listPlugins().front();
    state->events.clear();
}

void tst_CommandResult::envelope()
{
    state->pluginData["kept"] = 1;
    state->pluginData["map"] = json(R"({"a":1,"b":2})");
    const Json result = apply(json(R"({
        "request": [{"__action":"ui.hide","targetId":"x"}],
        "pluginDataUpdates": {"map": {"c":3}, "fresh": "f"},
        "uiUpdates": [{"type":"setText","id":"title","value":"Hi"},
                      {"type":"setText","id":7,"value":null},
                      {"type":"setText","id":null,"value":"skipped"},
                      {"type":"other","id":"ignored","value":"x"}],
        "needsRefresh": false, "toast": null})"));

    QCOMPARE(jsonText(result), uR"([{"__action":"ui.hide","targetId":"x"}])"_s);
    // Updates replace whole entries; text updates land under "uiText.<id>".
    QCOMPARE(jsonText(state->pluginData),
             uR"({"kept":1,"map":{"c":3},"fresh":"f","uiText.title":"Hi","uiText.7":""})"_s);
    QCOMPARE(state->notifications(), 0);
    QVERIFY(state->events.contains(u"schedule 120"_s));

    // A map without "request" is no envelope: it is the result itself.
    QCOMPARE(jsonText(apply(json(R"({"__action":"showForm","pluginDataUpdates":{"x":1}})"))),
             uR"({"__action":"showForm","pluginDataUpdates":{"x":1}})"_s);
    QVERIFY(!state->pluginData.contains("x"));
}

void tst_CommandResult::aliases_data()
{
    QTest::addColumn<QByteArray>("returned");
    QTest::addColumn<QByteArray>("becomes");

    const std::pair<const char *, const char *> renames[] = {
        {"ui.showMessage", "showMessage"}, {"ui.showModal", "showModal"},
        {"ui.showForm", "showForm"},       {"storage.edit", "editPluginData"},
        {"storage.editPluginData", "editPluginData"}, {"system.saveFile", "saveTextFile"},
        {"system.saveTextFile", "saveTextFile"},      {"bluetooth.request", "bluetooth.run"},
        {"bluetooth.runAction", "bluetooth.run"},     {"ble.request", "bluetooth.run"},
        {"ble.run", "bluetooth.run"},                 {"exportTextFile", "exportTextFile"},
        {"triggerTarget", "triggerTarget"},           {"workflow.stopRecording", "workflow.stopRecording"},
        {"ui.setValue", "ui.setValue"},               {"custom.thing", "custom.thing"},
    };
    for (const auto &[from, to] : renames)
        QTest::newRow(from) << QByteArray(from) << QByteArray(to);
}

void tst_CommandResult::aliases()
{
    QFETCH(QByteArray, returned);
    QFETCH(QByteArray, becomes);
    state->createRequest();
    const Json before = state->activeRequest->toJson();
    const Json result = apply(Json{{"__action", returned.toStdString()}, {"targetId", "t"}});
    QCOMPARE(jsonText(result), jsonText(Json{{"__action", becomes.toStdString()}, {"targetId", "t"}}));
    // Handed to the caller: nothing of the workspace changes.
    QCOMPARE(jsonText(state->activeRequest->toJson()), jsonText(before));
}

void tst_CommandResult::appliedHere_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("action");        // of the returned map
    QTest::addColumn<QByteArray>("pluginData"); // afterwards, without the bus

    QTest::newRow("setPluginData merges one level deep")
        << R"({"__action":"storage.set","key":"m","value":{"b":2}})"_ba << u"setPluginData"_s << R"({"m":{"a":1,"b":2}})"_ba;
    QTest::newRow("setPluginData without value writes null")
        << R"({"__action":"setPluginData","key":"n"})"_ba << u"setPluginData"_s << R"({"m":{"a":1},"n":null})"_ba;
    QTest::newRow("a bus action carries the plugin's id")
        << R"({"__action":"bus.setVariable","name":"city","value":"Oslo"})"_ba
        << u"pluginBus.setVariable"_s << R"({"m":{"a":1}})"_ba;
}

void tst_CommandResult::appliedHere()
{
    QFETCH(QByteArray, result);
    QFETCH(QString, action);
    QFETCH(QByteArray, pluginData);
    state->pluginData["m"] = json(R"({"a":1})");

    const Json returned = apply(json(result));
    QCOMPARE(QString::fromStdString(returned.at("__action").get<std::string>()), action);
    Json data = state->pluginData;
    const Json bus = data.contains("pluginBus") ? data.at("pluginBus") : Json();
    data.erase("pluginBus");
    QCOMPARE(jsonText(data), jsonText(json(pluginData)));
    if (!bus.is_null())
        QCOMPARE(jsonText(bus.at("trace").back().at("pluginId")), u"\"step\""_s);
    else
        QCOMPARE(state->notifications(), 0); // plugin data is written without notification
}

void tst_CommandResult::malformedResults_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("failure");

    QTest::newRow("setPluginData key not text")
        << R"({"__action":"setPluginData","key":5,"value":1})"_ba << u"setPluginData requires a text key"_s;
    QTest::newRow("addCollection without a map")
        << R"({"__action":"collection.add","collection":"c"})"_ba
        << u"addCollection requires a collection map"_s;
    QTest::newRow("request field of the wrong kind")
        << R"({"url":5})"_ba << u"url"_s;
}

void tst_CommandResult::malformedResults()
{
    QFETCH(QByteArray, result);
    QFETCH(QString, failure);
    state->createRequest();
    QVERIFY2(QString::fromStdString(failureOf(json(result))).contains(failure),
             failureOf(json(result)).c_str());
}

void tst_CommandResult::requestReplacement_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("url"); // afterwards; empty: no active request
    QTest::addColumn<QByteArray>("result");

    QTest::newRow("nothing returned: ctx.request as the command left it")
        << true << "step.nothing"_ba << "https://changed.test/"_ba << QByteArray();
    QTest::newRow("no active request: null, nothing replaced")
        << false << "step.nothing"_ba << QByteArray() << "null"_ba;
    QTest::newRow("a map without request members keeps the request")
        << true << "step.ok"_ba << "https://kept.test/"_ba << R"({"ok":true})"_ba;
}

void tst_CommandResult::requestReplacement()
{
    QFETCH(bool, active);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, result);
    if (active) {
        state->createRequest();
        state->activeRequest->url = "https://kept.test/";
        state->activeRequest->name = "Mine";
    }
    const std::string idBefore = active ? state->activeRequest->id : "";
    state->events.clear();

    const Json returned = awaitTask(manager->runCommand(command.toStdString()));
    if (!result.isEmpty())
        QCOMPARE(jsonText(returned), jsonText(json(result)));
    if (!active) {
        QVERIFY(!state->activeRequest);
        return;
    }
    QCOMPARE(QString::fromStdString(state->activeRequest->url), QString::fromUtf8(url));
    QCOMPARE(QString::fromStdString(state->activeRequest->id), QString::fromStdString(idBefore));
    QCOMPARE(QString::fromStdString(state->activeRequest->name), u"Mine"_s);
    const bool replaced = url != "https://kept.test/";
    QCOMPARE(state->notifications(), replaced ? 1 : 0);
    QCOMPARE(state->saves(), replaced ? 1 : 0);
}

void tst_CommandResult::multiHandedOver()
{
    const Json result = apply(json(R"({"__action":"action.multi","actions":[
        {"__action":"setPluginData","key":"k","value":"v"},
        {"__action":"ui.setText","targetId":"t","value":"x"},
        "not a map",
        {"__action":"ui.showMessage","message":"m"}]})"));

    // Messages first; the plugin data step took effect here and is not handed on again.
    QCOMPARE(jsonText(result), uR"({"__action":"multi","actions":[)"
                             uR"({"__action":"showMessage","message":"m"},)"
                             uR"({"__action":"ui.setText","targetId":"t","value":"x"},"not a map"]})"_s);
    QCOMPARE(jsonText(state->pluginData.at("k")), u"\"v\""_s);
    QVERIFY(state->events.contains(u"schedule 120"_s));

    // Steps stay where they were; the list the caller runs goes under "actions".
    const Json withSteps = apply(json(R"({"__action":"multi","steps":[{"__action":"ui.hide"}]})"));
    QCOMPARE(jsonText(withSteps),
             uR"({"__action":"multi","steps":[{"__action":"ui.hide"}],"actions":[{"__action":"ui.hide"}]})"_s);
}

void tst_CommandResult::multiRunInProcess_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QByteArray>("returned");
    QTest::addColumn<int>("touched"); // runs of step.touch
    QTest::addColumn<bool>("busWritten");
    QTest::addColumn<bool>("setWritten");

    QTest::newRow("a device step ends the run and comes back alone")
        << R"([{"__action":"bus.publish","channel":"c","data":1},{"__action":"bluetooth.run","operation":"scan"},)"
           R"({"__action":"setPluginData","key":"set","value":1}])"_ba
        << R"({"__action":"bluetooth.run","operation":"scan"})"_ba << 0 << true << false;
    QTest::newRow("a message ends the run, renamed")
        << R"([{"__action":"storage.setPluginData","key":"set","value":1},{"__action":"ui.showMessage","message":"m"},)"
           R"({"__action":"runCommand","command":"step.touch"}])"_ba
        << R"({"__action":"showMessage","message":"m"})"_ba << 0 << false << true;
    QTest::newRow("applied steps are left out of what comes back")
        << R"([{"__action":"command","commandId":" step.touch "},{"__action":"saveTextFile","text":"t"},)"
           R"({"__action":"setPluginData","key":"set","value":1},{"__action":"runCommand","command":"  "},)"
           R"({"__action":"ui.triggerTarget"},{"__action":"setRequest","request":{"url":"https://set.test/"}}])"_ba
        << R"({"__action":"multi","actions":[{"__action":"saveTextFile","text":"t"},)"
           R"({"__action":"runCommand","command":"  "},{"__action":"ui.triggerTarget"}]})"_ba
        << 1 << false << true;
}

void tst_CommandResult::multiRunInProcess()
{
    QFETCH(QByteArray, steps);
    QFETCH(QByteArray, returned);
    QFETCH(int, touched);
    QFETCH(bool, busWritten);
    QFETCH(bool, setWritten);
    state->createRequest();

    const Json result = apply(Json{{"__action", "multi"}, {"actions", json(steps)}});
    QCOMPARE(jsonText(result), jsonText(json(returned)));
    QCOMPARE(state->pluginData.contains("touched") ? state->pluginData.at("touched").get<int>() : 0,
             touched);
    QCOMPARE(state->pluginData.contains("pluginBus"), busWritten);
    if (busWritten)
        QCOMPARE(jsonText(state->pluginData.at("pluginBus").at("channels").at("c").at("pluginId")),
                 u"\"step\""_s);
    QCOMPARE(state->pluginData.contains("set"), setWritten);
    if (steps.contains("setRequest"))
        QCOMPARE(QString::fromStdString(state->activeRequest->url), u"https://set.test/"_s);
}

void tst_CommandResult::multiWithUnknownStepsRebuildsOnce()
{
    const Json multi = json(R"({"__action":"multi","actions":[{"__action":"debug.log"},{"__action":"pickTextFile"}]})");
    QCOMPARE(jsonText(apply(multi)), jsonText(multi));
    QCOMPARE(rebuildsSettled(), 1);
}

void tst_CommandResult::pickTextFile()
{
    ScriptedFilePicker picker;
    QTemporaryDir dir;
    const QString path = dir.path() + u"/notes.txt"_s;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("h\xc3\xa9llo");
    file.close();

    picker.answers = {path.toStdString(), std::nullopt, path.toStdString()};
    const Json picked = apply(json(R"({"__action":"system.pickFile","nextCommand":"step.file"})"));
    QCOMPARE(jsonText(picked), uR"({"seen":{"name":"notes.txt","text":"héllo"}})"_s);
    QCOMPARE(picker.requests.front(), std::string("file Open Text File "));

    QVERIFY(apply(json(R"({"__action":"pickTextFile","nextCommand":"step.file"})")).is_null());
    QCOMPARE(QString::fromStdString(failureOf(json(R"({"__action":"pickTextFile","nextCommand":3})"))),
             u"pickTextFile requires a text nextCommand"_s);

    // A file too large for a plugin fails the step by name; the next command never runs.
    const QString large = dir.path() + u"/large.txt"_s;
    QFile largeFile(large);
    QVERIFY(largeFile.open(QIODevice::WriteOnly));
    largeFile.write(QByteArray(8 * 1024 * 1024 + 1, 'a'));
    largeFile.close();
    picker.answers = {large.toStdString()};
    QCOMPARE(QString::fromStdString(failureOf(json(R"({"__action":"pickTextFile","nextCommand":"step.file"})"))),
             u"Cannot read "_s + large + u": the file is larger than 8 MB"_s);
}

void tst_CommandResult::nestingStopsAtTheLimit()
{
    const std::string failure = [&] {
        try {
            awaitTask(manager->runCommand("step.loop"));
        } catch (const std::exception &error) {
            return std::string(error.what());
        }
        return std::string("(no failure)");
    }();
    QCOMPARE(QString::fromStdString(failure), u"Command nesting is deeper than 16 levels: step.loop"_s);
    QCOMPARE(state->pluginData.at("runs").get<int>(), PluginManager::commandNestingLimit);
}

void tst_CommandResult::deeplyNestedCollectionIsRefused_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("added");
    QTest::newRow("150 deep") << 150 << true;
    QTest::newRow("3,000 deep") << 3000 << false;
}

// A plugin's collection of folders 3,000 deep fails its command with a message, quickly and
// without copying the tree level by level; the next command runs as usual.
void tst_CommandResult::deeplyNestedCollectionIsRefused()
{
    QFETCH(int, depth);
    QFETCH(bool, added);
    const auto collectionsBefore = state->collections.size();
    std::string failure;
    try {
        awaitTask(manager->runCommand("step.deepCollection", Json{{"payload", {{"depth", depth}}}}));
    } catch (const std::exception &error) {
        failure = error.what();
    }

    QCOMPARE(state->collections.size(), collectionsBefore + (added ? 1 : 0));
    if (added) {
        QCOMPARE(QString::fromStdString(failure), QString());
        QCOMPARE(state->activeRequest->id, "deep");
    } else {
        QVERIFY2(failure.find("nested too deeply") != std::string::npos, failure.c_str());
    }
    QCOMPARE(jsonText(awaitTask(manager->runCommand("step.ok"))), uR"({"ok":true})"_s);
}

// A plugin cannot keep more than 8 MB of JSON text under one key, in one value or member by
// member: the write fails with a message, stores nothing, and the next command runs.
void tst_CommandResult::oversizedPluginDataIsRefused()
{
    const auto failureOf = [&](const std::string &id, const Json &payload) -> std::string {
        try {
            awaitTask(manager->runCommand(id, Json{{"payload", payload}}));
        } catch (const std::exception &error) {
            return error.what();
        }
        return {};
    };
    const int half = 4'500'000;

    QCOMPARE(QString::fromStdString(failureOf("step.huge", Json::object())),
             u"The plugin's result is larger than 8 MB of JSON text."_s);
    QVERIFY(!state->pluginData.contains("huge"));

    QCOMPARE(failureOf("step.grow", {{"member", "a"}, {"length", half}}), std::string());
    QCOMPARE(QString::fromStdString(failureOf("step.grow", {{"member", "b"}, {"length", half}})),
             uR"(Plugin data "grown" was not stored: its JSON text is longer than 8 MB )"
             u"(8388608 bytes)."_s);
    const Json &grown = state->pluginData.at("grown");
    QCOMPARE(grown.size(), std::size_t(1));
    QCOMPARE(grown.at("a").get_ref<const std::string &>().size(), std::size_t(half));
    // Replacing the long member is a write like any other.
    QCOMPARE(failureOf("step.grow", {{"member", "a"}, {"length", 10}}), std::string());
    QCOMPARE(failureOf("step.grow", {{"member", "b"}, {"length", half}}), std::string());
    QCOMPARE(jsonText(awaitTask(manager->runCommand("step.ok"))), uR"({"ok":true})"_s);
}

void tst_CommandResult::nestingThroughTargetTriggersStops()
{
    manager->appDefinitionBuilder().publishAppDefinition(json(
        R"({"layout":{"type":"column","children":[
            {"id":"loopButton","type":"button","command":"step.viaTrigger"}]}})"));
    try {
        awaitTask(manager->runCommand("step.viaTrigger"));
        QFAIL("the loop ended without a failure");
    } catch (const std::exception &error) {
        QVERIFY2(QByteArray(error.what()).startsWith("Command nesting is deeper than 16 levels: "),
                 error.what());
    }
}

void tst_CommandResult::sendRequestById()
{
    LoopbackServer server;
    server.respond("/stored", CannedResponse{201, {{"X-Kind", "stored"}}, "made"});
    state->addCollectionFromJson(json(QByteArray(R"({"id":"c","name":"C","requests":[{"id":"r1","url":")") +
                                      server.url("/stored").toUtf8() + R"("}]})"));
    state->pluginData["out"] = json(R"({"older":true})");

    const Json action = json(R"({"__action":"request.sendById","requestId":"r1","resultKey":"out"})");
    QCOMPARE(jsonText(apply(action)), uR"({"__action":"sendRequestById","requestId":"r1","resultKey":"out"})"_s);
    Json stored = state->pluginData.at("out");
    QVERIFY(stored.at("lastRun").is_string());
    stored.erase("lastRun");
    QCOMPARE(jsonText(stored.at("headers").at("x-kind")), u"\"stored\""_s);
    stored.erase("headers");
    QCOMPARE(jsonText(stored), uR"({"older":true,"requestId":"r1","statusCode":201,"body":"made"})"_s);
    QVERIFY(manager->appDefinitionBuilder().pendingPluginRefreshDelay());

    apply(json(R"({"__action":"sendRequestById","requestId":"nope"})"));
    stored = state->pluginData.at("timerRequestResult");
    stored.erase("lastRun");
    QCOMPARE(jsonText(stored), uR"({"requestId":"nope","statusCode":null,"body":"","headers":{}})"_s);

    QCOMPARE(QString::fromStdString(failureOf(json(R"({"__action":"sendRequestById","requestId":1})"))),
             u"sendRequestById requires a text requestId"_s);
}

void tst_CommandResult::refreshes()
{
    // Plugin data written: the plugin's panel is refreshed, not the whole definition.
    apply(json(R"({"request":null,"pluginDataUpdates":{"k":1}})"));
    QVERIFY(manager->appDefinitionBuilder().pendingPluginRefreshDelay());
    QVERIFY(!manager->appDefinitionBuilder().pendingRebuildDelay());
    QTRY_VERIFY(!manager->appDefinitionBuilder().pendingPluginRefreshDelay());

    // A bus action and an explicit refresh rebuild the whole definition.
    apply(json(R"({"__action":"bus.output","name":"n","value":1})"));
    QVERIFY(manager->appDefinitionBuilder().pendingRebuildDelay());
    QVERIFY(!manager->appDefinitionBuilder().pendingPluginRefreshDelay());
    QTest::qWait(150);
    apply(json(R"({"__action":"ui.refresh"})"));
    QVERIFY(manager->appDefinitionBuilder().pendingRebuildDelay());

    // Nothing changed: a dialog asks for no refresh (once the rebuild asked for above has
    // started, however late a loaded machine fires its timer).
    QTRY_VERIFY(!manager->appDefinitionBuilder().pendingRebuildDelay());
    QTRY_VERIFY(!manager->appDefinitionBuilder().pendingPluginRefreshDelay());
    apply(json(R"({"__action":"showForm"})"));
    QVERIFY(!manager->appDefinitionBuilder().pendingRebuildDelay());
    QVERIFY(!manager->appDefinitionBuilder().pendingPluginRefreshDelay());
}

QTEST_GUILESS_MAIN(tst_CommandResult)
#include "tst_command_result.moc"
