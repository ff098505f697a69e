#include "common/DebugLog.h"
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

#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A plugin whose commands show what they were given.
const char *const probePlugin = R"JS(
module.exports = {
  commands: {
    'probe.echo': (ctx) => ({__action: 'showMessage',
                             message: ctx.payload.word + ' ' + (ctx.request ? ctx.request.url : 'none')}),
    'probe.value': (ctx) => ({v: ctx.pluginData.big}),
    'probe.state': (ctx) => ({collections: ctx.state.collections.length,
                              keys: Object.keys(ctx.state.pluginData),
                              trace: ctx.busState.trace === undefined ? 'none' : ctx.busState.trace.length}),
    'probe.slow': (ctx) => { const start = Date.now(); while (Date.now() - start < 20) {} return 1; },
    'probe.fails': (ctx) => { throw new Error('probe broke'); },
  },
};
)JS";

} // namespace

class tst_CommandDispatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void builtInAnswers_data();
    void builtInAnswers();
    void addBody_data();
    void addBody();
    void addHeader_data();
    void addHeader();
    void coreCommands();
    void pluginLibraryCommands();
    void targetTriggers_data();
    void targetTriggers();
    void sendCommands();
    void pluginCommandGetsPayloadAndRequest();
    void pluginCommandFailures_data();
    void pluginCommandFailures();
    void pluginDataValuesAreBounded_data();
    void pluginDataValuesAreBounded();
    void stateScopes_data();
    void stateScopes();
    void recentCommandWindow();
    void slowRunIsLogged();

private:
    Json run(const std::string &id, const Json &context = Json::object())
    {
        return awaitTask(manager->runCommand(id, context));
    }
    std::string failureOf(const std::string &id, const Json &context = Json::object())
    {
        try {
            run(id, context);
        } catch (const std::exception &error) {
            return error.what();
        }
        return "(no failure)";
    }
    void withActiveRequest(const std::string &body = "")
    {
        state->createRequest();
        state->activeRequest->url = "https://example.test/a";
        state->activeRequest->body = body;
        state->events.clear();
    }

    std::unique_ptr<QTemporaryDir> supportDir;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<CommandTestManager> manager;
    QStringList log;
};

void tst_CommandDispatch::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
}

void tst_CommandDispatch::init()
{
    supportDir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
    manager.reset();
    clock.reset();
    clock = std::make_unique<FakeClock>();
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<CommandTestManager>(*state, std::make_shared<FakePreferencesStore>());
    manager->declared["probe"] = {"probe.echo", "probe.value", "probe.state", "probe.slow",
                                  "probe.fails", "probe.missing"};
    manager->install(Json::array({pluginPackageJson("probe", probePlugin)}));
    log.clear();
    setLogSink([this](const std::string &line) { log << QString::fromStdString(line); });
}

void tst_CommandDispatch::cleanup()
{
    setLogSink(nullptr);
}

void tst_CommandDispatch::builtInAnswers_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("expected"); // JSON result, or the failure text after "fails: "

    QTest::newRow("ui id keeps the caller's case and takes the payload")
        << "UI.SetText"_ba << R"({"payload":{"targetId":"a","value":"b"}})"_ba
        << R"({"__action":"UI.SetText","targetId":"a","value":"b"})"_ba;
    QTest::newRow("a payload __action replaces the name")
        << " ui.hide "_ba << R"({"payload":{"__action":"ui.show","targetId":"t"}})"_ba
        << R"({"__action":"ui.show","targetId":"t"})"_ba;
    QTest::newRow("a payload that is no map adds nothing")
        << "ui.resetHidden"_ba << R"({"payload":[1]})"_ba << R"({"__action":"ui.resetHidden"})"_ba;
    QTest::newRow("ui.disable is not a pass-through id")
        << "ui.disable"_ba << "{}"_ba << "fails: Command not found: ui.disable"_ba;
    QTest::newRow("bare trigger") << "triggerTarget"_ba << "{}"_ba << "null"_ba;
    QTest::newRow("bare trigger, trimmed") << " ui.triggerTarget "_ba << "{}"_ba << "null"_ba;
    QTest::newRow("a trigger prefix after a blank is no trigger")
        << " ui.triggerTarget:Send"_ba << "{}"_ba
        << "fails: Command not found:  ui.triggerTarget:Send"_ba;
    QTest::newRow("add body in another case than ADD BODY's exact ids")
        << "Click-Add-Body"_ba << "{}"_ba << "fails: Command not found: Click-Add-Body"_ba;
    QTest::newRow("add body without a request")
        << "ADD BODY"_ba << "{}"_ba
        << R"({"__action":"showMessage","title":"Add Body","message":"Create or select a request first."})"_ba;
    QTest::newRow("add header without a request")
        << "click-add-header"_ba << "{}"_ba
        << R"({"__action":"showMessage","title":"Add Header","message":"Create or select a request first."})"_ba;
    for (const char *id : {"Core.Request.SaveToCollection", "core.request.saveToCollectionButton",
                           "request.saveToCollection", "requests.savetocollection",
                           "saveRequestToCollection", "saveRequestToCollectionButton",
                           "Save Request To Collection", " save to collection "}) {
        QTest::newRow(id) << QByteArray(id) << "{}"_ba
                          << R"({"__action":"saveActiveRequestToCollection"})"_ba;
    }
    QTest::newRow("folder picker") << "core.plugin.scanDirectoryPicker"_ba << "{}"_ba
                                   << R"({"__action":"scanDirectoryPicker"})"_ba;
    QTest::newRow("core ids are exact") << "core.Save"_ba << "{}"_ba
                                        << "fails: Command not found: core.Save"_ba;
    QTest::newRow("unknown, not trimmed in the message")
        << " nope"_ba << "{}"_ba << "fails: Command not found:  nope"_ba;
}

void tst_CommandDispatch::builtInAnswers()
{
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, expected);
    if (expected.startsWith("fails: ")) {
        QCOMPARE(QString::fromStdString(failureOf(id.toStdString(), json(context))),
                 QString::fromUtf8(expected.mid(7)));
    } else {
        QCOMPARE(jsonText(run(id.toStdString(), json(context))), jsonText(json(expected)));
    }
    QCOMPARE(log.value(0), u"PLUGIN RUN COMMAND: "_s + QString::fromUtf8(id).trimmed());
}

void tst_CommandDispatch::addBody_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("pending"); // pendingKeyValue; empty: none
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("pendingCleared");

    QTest::newRow("no key: the next free field name")
        << "ADD BODY"_ba << R"({"a":1,"field":"","field2":""})"_ba << "{}"_ba << QByteArray()
        << "{\n  \"a\": 1,\n  \"field\": \"\",\n  \"field2\": \"\",\n  \"field3\": \"\"\n}"_ba
        << false;
    // A body that is no JSON object is kept as it is (and a message says why nothing was added).
    QTest::newRow("a list body is kept")
        << "core.body.addButton"_ba << "[1,2]"_ba << "{}"_ba << QByteArray() << "[1,2]"_ba << false;
    QTest::newRow("an unparsable body is kept, and so is the pending record")
        << "click-add-body"_ba << "{oops"_ba << "{}"_ba << R"({"key":"k","value":"v"})"_ba
        << "{oops"_ba << false;
    QTest::newRow("a payload key without value wins over the pending record")
        << "core.button.click-add-body"_ba << "{}"_ba << R"({"key":" name "})"_ba
        << R"({"key":"other","value":"v"})"_ba << "{\n  \"name\": \"\"\n}"_ba << true;
    QTest::newRow("an empty payload takes the pending record")
        << "add body"_ba << R"({"k":"old"})"_ba << "{}"_ba << R"({"key":"k","value":"new"})"_ba
        << "{\n  \"k\": \"new\"\n}"_ba << true;
    QTest::newRow("payload values are read as text")
        << "add body"_ba << "{}"_ba << R"({"key":"n","value":5})"_ba << QByteArray()
        << "{\n  \"n\": \"5\"\n}"_ba << true;
}

void tst_CommandDispatch::addBody()
{
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, pending);
    QFETCH(QByteArray, expected);
    QFETCH(bool, pendingCleared);
    withActiveRequest(body.toStdString());
    if (!pending.isEmpty())
        state->pluginData["pendingKeyValue"] = json(pending);

    const Json result = run(id.toStdString(), Json{{"payload", json(payload)}});
    QCOMPARE(QString::fromStdString(state->activeRequest->body), QString::fromUtf8(expected));
    if (expected == body) {
        QCOMPARE(jsonText(result),
                 uR"({"__action":"showMessage","title":"Add Body","message":"The body is not a JSON object, so no field was added."})"_s);
        QVERIFY(!state->events.contains(u"schedule 120"_s));
        if (!pending.isEmpty())
            QCOMPARE(jsonText(state->pluginData.at("pendingKeyValue")), jsonText(json(pending)));
        return;
    }
    QVERIFY(result.is_null());
    if (pendingCleared)
        QVERIFY(state->pluginData.at("pendingKeyValue").is_null());
    else if (!pending.isEmpty())
        QCOMPARE(jsonText(state->pluginData.at("pendingKeyValue")), jsonText(json(pending)));
    QVERIFY(state->events.contains(u"schedule 120"_s));
}

void tst_CommandDispatch::addHeader_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("pluginData");
    QTest::addColumn<QByteArray>("expected"); // headers
    QTest::addColumn<QString>("logLine");

    const QByteArray accept = R"({"Accept":"*/*"})"_ba;
    const QByteArray two = R"({"Accept":"*/*","Header":""})"_ba;
    QTest::newRow("the pending header record, both records cleared")
        << accept << "{}"_ba
        << R"({"pendingHeaderKeyValue":{"key":"X-Trace","value":"1"},"pendingKeyValue":{"key":"b"}})"_ba
        << R"({"Accept":"*/*","X-Trace":"1"})"_ba << u"CORE HEADER ADD key=X-Trace value=1"_s;
    QTest::newRow("the body record when no header record is left")
        << accept << "{}"_ba << R"({"pendingHeaderKeyValue":null,"pendingKeyValue":{"key":"K","value":"v"}})"_ba
        << R"({"Accept":"*/*","K":"v"})"_ba << u"CORE HEADER ADD key=K value=v"_s;
    QTest::newRow("no key: the next free header name")
        << two << "{}"_ba << "{}"_ba << R"({"Accept":"*/*","Header":"","Header2":""})"_ba
        << u"CORE HEADER ADD key= value="_s;
    QTest::newRow("a payload key replaces the header")
        << two << R"({"key":"Accept","value":"text/plain"})"_ba << "{}"_ba
        << R"({"Accept":"text/plain","Header":""})"_ba
        << u"CORE HEADER ADD key=Accept value=text/plain"_s;
    QTest::newRow("a credential is not logged")
        << two << R"({"key":"Authorization","value":"hunter2"})"_ba << "{}"_ba
        << R"({"Accept":"*/*","Header":"","Authorization":"hunter2"})"_ba
        << u"CORE HEADER ADD key=Authorization value=[REDACTED]"_s;
    QTest::newRow("an api key header is not logged")
        << two << R"({"key":"X-Api-Key","value":"k123"})"_ba << "{}"_ba
        << R"({"Accept":"*/*","Header":"","X-Api-Key":"k123"})"_ba
        << u"CORE HEADER ADD key=X-Api-Key value=[REDACTED]"_s;
    // The same names as every other header line masks.
    for (const char *name : {"X-Client-Key", "X-Session", "X-Signature", "X-Credential"}) {
        Json withSecret = json(two);
        withSecret[name] = "s3cret";
        QTest::addRow("%s is not logged", name)
            << two
            << QByteArray::fromStdString(dumpJson(Json{{"key", name}, {"value", "s3cret"}}))
            << "{}"_ba << QByteArray::fromStdString(dumpJson(withSecret))
            << u"CORE HEADER ADD key="_s + QLatin1String(name) + u" value=[REDACTED]"_s;
    }
}

void tst_CommandDispatch::addHeader()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, pluginData);
    QFETCH(QByteArray, expected);
    QFETCH(QString, logLine);
    withActiveRequest();
    state->activeRequest->headers = headersFromJson(Json{{"h", json(headers)}}, "h", "test");
    const Json seeded = json(pluginData);
    for (const auto &[key, value] : seeded.items())
        state->pluginData[key] = value;

    QVERIFY(run("add header", Json{{"payload", json(payload)}}).is_null());
    QCOMPARE(jsonText(headersToJson(state->activeRequest->headers)), jsonText(json(expected)));
    QVERIFY(log.contains(logLine));
    if (!seeded.empty()) {
        QVERIFY(state->pluginData.at("pendingHeaderKeyValue").is_null());
        QVERIFY(state->pluginData.at("pendingKeyValue").is_null());
    }
    QVERIFY(state->events.contains(u"schedule 120"_s));
}

void tst_CommandDispatch::coreCommands()
{
    QVERIFY(run("core.collection.new").is_null());
    QCOMPARE(state->collections.size(), std::size_t(1));
    QVERIFY(run(" core.request.new ").is_null());
    QCOMPARE(state->collections.front()->requests.size(), std::size_t(2));
    QCOMPARE(state->activeRequest, state->collections.front()->requests.back());

    state->events.clear();
    QVERIFY(run("core.save").is_null());
    QCOMPARE(state->events, (QStringList{u"save"_s, u"save done"_s}));

    state->pluginData["pluginBus"] =
        json(R"({"variables":{"v":1},"channels":{},"trace":[{"type":"x"}]})");
    const Json inspected = run("core.pluginBus.inspect");
    QCOMPARE(jsonText(inspected.at("__action")), u"\"setPluginData\""_s);
    QCOMPARE(jsonText(inspected.at("key")), u"\"pluginBusInspector\""_s);
    QCOMPARE(inspected.at("value").at("trace").size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(inspected.at("value").at("updatedAt").get<std::string>()),
             QString::fromStdString(nowIsoLocal()));

    const Json cleared = run("core.pluginBus.clearTrace");
    QVERIFY(cleared.at("value").at("trace").empty());
    QVERIFY(state->pluginData.at("pluginBus").at("trace").empty());
}

void tst_CommandDispatch::pluginLibraryCommands()
{
    QTemporaryDir folder;
    QFile plugin(folder.path() + u"/extra.js"_s);
    QVERIFY(plugin.open(QIODevice::WriteOnly));
    plugin.write("module.exports = {};");
    plugin.close();

    const Json scanned = run("core.plugin.scanDirectory", Json{{"directoryPath", folder.path().toStdString()}});
    QCOMPARE(jsonText(scanned.at("__action")), u"\"setPluginData\""_s);
    QVERIFY(jsonText(scanned).contains(u"extra.js"_s));

    const Json refused = run("core.plugin.installFromPath", Json{{"path", "/elsewhere/x.js"}});
    QCOMPARE(jsonText(refused.at("title")), u"\"Install Plugin\""_s);

    QCOMPARE(jsonText(run("core.plugin.installSample")),
             uR"({"__action":"showMessage","title":"Install Sample Plugins",)"
             uR"("message":"Sample plugins were installed. Existing choices were preserved."})"_s);
}

void tst_CommandDispatch::targetTriggers_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ui prefix") << "ui.triggerTarget:Echo"_ba << R"({"__action":"ui.hide"})"_ba;
    QTest::newRow("core prefix") << "core.ui.triggerTarget:echo button"_ba
                                 << R"({"__action":"ui.hide"})"_ba;
    QTest::newRow("the prefix is case-sensitive")
        << "UI.triggerTarget:Echo"_ba << "fails: Command not found: UI.triggerTarget:Echo"_ba;
    QTest::newRow("a blank query matches nothing")
        << "ui.triggerTarget: "_ba
        << R"({"__action":"showMessage","title":"Plugin UI Target","message":"No UI target found for:  "})"_ba;
}

void tst_CommandDispatch::targetTriggers()
{
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, expected);
    manager->appDefinitionBuilder().publishAppDefinition(json(
        R"({"title":"t","layout":{"type":"column","children":[
            {"id":"echoButton","type":"button","label":"Echo","command":"ui.hide"}]}})"));
    if (expected.startsWith("fails: "))
        QCOMPARE(QString::fromStdString(failureOf(id.toStdString())), QString::fromUtf8(expected.mid(7)));
    else
        QCOMPARE(jsonText(run(id.toStdString())), jsonText(json(expected)));
}

void tst_CommandDispatch::sendCommands()
{
    LoopbackServer server;
    server.respond("/r", CannedResponse{200, {}, "pong"});
    withActiveRequest();
    state->activeRequest->url = server.url("/r").toStdString();

    // Without an after-send command the send starts a moment later.
    QVERIFY(run("Core.Request.Send").is_null());
    QVERIFY(!state->loading);
    QVERIFY(server.requests().empty());
    QTRY_COMPARE(state->response.statusCode.value_or(0), std::int64_t(200));
    QTRY_VERIFY(!state->loading);

    // With one, the send is awaited and the command's result comes back.
    state->response = ApiResponse::empty();
    const Json result =
        run(" sendRequest ", json(R"({"afterSendCommand":"ui.setText","payload":{"targetId":"out"}})"));
    QCOMPARE(state->response.statusCode.value_or(0), std::int64_t(200));
    QCOMPARE(jsonText(result.at("__action")), u"\"ui.setText\""_s);
    QCOMPARE(jsonText(result.at("targetId")), u"\"out\""_s);
    QCOMPARE(jsonText(result.at("statusCode")), u"200"_s);
    QCOMPARE(server.requests().size(), std::size_t(2));
}

void tst_CommandDispatch::pluginCommandGetsPayloadAndRequest()
{
    withActiveRequest();
    const Json result = run("probe.echo", json(R"({"payload":{"word":"hello"}})"));
    QCOMPARE(jsonText(result), uR"({"__action":"showMessage","message":"hello https://example.test/a"})"_s);

    // Disabled plugins keep their commands.
    manager->install(Json::array({pluginPackageJson("probe", probePlugin, false)}));
    QVERIFY(!manager->listPlugins().front()->enabled());
    QCOMPARE(jsonText(run("probe.echo", json(R"({"payload":{"word":"still"}})")).at("message")),
             u"\"still https://example.test/a\""_s);
}

void tst_CommandDispatch::pluginCommandFailures_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("failure");

    QTest::newRow("looked up exactly") << " probe.echo"_ba << u"Command not found:  probe.echo"_s;
    QTest::newRow("not among the plugin's commands")
        << "probe.missing"_ba << u"Command not registered: probe.missing"_s;
    QTest::newRow("the command throws") << "probe.fails"_ba << u"probe broke"_s;
    QTest::newRow("unsafe registered id") << "bad id"_ba << u"Unsafe command id rejected."_s;
    QTest::newRow("the plugin is gone") << "ghost.run"_ba << u"Plugin not found: ghost"_s;
}

void tst_CommandDispatch::pluginCommandFailures()
{
    QFETCH(QByteArray, id);
    QFETCH(QString, failure);
    PluginCommandTable table = manager->commands();
    table["bad id"] = PluginCommand{"bad id", "probe"};
    table["ghost.run"] = PluginCommand{"ghost.run", "ghost"};
    manager->commandRegistryPart().publishCommands(std::move(table));

    QVERIFY2(QString::fromStdString(failureOf(id.toStdString())).contains(failure),
             failureOf(id.toStdString()).c_str());
    // A failed run no longer counts as running.
    clock->advanceMillis(80);
    QVERIFY(!manager->activity().recentPluginCommandActive());
}

void tst_CommandDispatch::pluginDataValuesAreBounded_data()
{
    QTest::addColumn<int>("jsonLength");
    QTest::addColumn<bool>("whole");

    QTest::newRow("32,768 characters of JSON arrive whole") << 32768 << true;
    QTest::newRow("32,769 become a marker") << 32769 << false;
}

void tst_CommandDispatch::pluginDataValuesAreBounded()
{
    QFETCH(int, jsonLength);
    QFETCH(bool, whole);
    const std::string text(std::size_t(jsonLength - 2), 'x'); // the quotes count
    state->pluginData["big"] = text;

    const Json result = run("probe.value");
    if (whole)
        QCOMPARE(QString::fromStdString(result.at("v").get<std::string>()), QString::fromStdString(text));
    else
        QCOMPARE(jsonText(result.at("v")),
                 uR"({"__truncated":true,"type":"text","bytes":32769,"limitBytes":32768})"_s);
}

void tst_CommandDispatch::stateScopes_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("narrow, no trace")
        << "{}"_ba << R"({"collections":0,"keys":["kept","pluginBus"],"trace":"none"})"_ba;
    QTest::newRow("full by scope")
        << R"({"stateScope":"full"})"_ba << R"({"collections":1,"keys":["kept","pluginBus"],"trace":"none"})"_ba;
    QTest::newRow("full by collections, with the trace")
        << R"({"includeCollections":true,"includePluginBusTrace":true})"_ba
        << R"({"collections":1,"keys":["kept","pluginBus"],"trace":1})"_ba;
    QTest::newRow("only true counts")
        << R"({"includeCollections":"yes","includePluginBusTrace":1,"stateScope":"Full"})"_ba
        << R"({"collections":0,"keys":["kept","pluginBus"],"trace":"none"})"_ba;
}

void tst_CommandDispatch::stateScopes()
{
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, expected);
    withActiveRequest();
    state->pluginData["kept"] = 1;
    state->pluginData["uiTargetRegistry"] = json(R"({"a":{}})");
    state->pluginData["uiRobotLastRun"] = json(R"({"status":"done"})");
    state->pluginData["openAiApiKey"] = "sk-secret";
    state->pluginData["pluginBus"] = json(R"({"trace":[{"type":"t"}]})");

    QCOMPARE(jsonText(run("probe.state", json(context))), jsonText(json(expected)));
}

void tst_CommandDispatch::recentCommandWindow()
{
    QVERIFY(!manager->activity().recentPluginCommandActive());
    run("probe.echo", json(R"({"payload":{"word":"w"}})"));
    QVERIFY(manager->activity().recentPluginCommandActive());
    clock->advanceMillis(79);
    QVERIFY(manager->activity().recentPluginCommandActive());
    clock->advanceMillis(1);
    QVERIFY(!manager->activity().recentPluginCommandActive());
    // Built-in ids do not count.
    run("ui.hide");
    QVERIFY(!manager->activity().recentPluginCommandActive());
}

void tst_CommandDispatch::slowRunIsLogged()
{
    run("probe.slow");
    QVERIFY(std::any_of(log.begin(), log.end(), [](const QString &line) {
        return line.startsWith(u"PLUGIN COMMAND WORKER DONE command=probe.slow elapsedMs="_s);
    }));
}

QTEST_GUILESS_MAIN(tst_CommandDispatch)
#include "tst_command_dispatch.moc"
