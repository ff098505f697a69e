#include "common/DebugLog.h"
#include "plugins/BeforeRequestScript.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "support/LoopbackServer.h"
#include "support/RequestHookManager.h"

#include <QScopeGuard>
#include <QTest>
#include <QTimer>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// Before-request hooks end to end: the active request goes through the hooks and the placeholder
// resolution and out to a loopback server, which records what arrived.
class tst_BeforeRequestHooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void variableResolution_data();
    void variableResolution();
    void urlGuards_data();
    void urlGuards();
    void environmentSetTakesEffectOnTheNextRun();
    void pmSendRequestStoresTheHandshakeRecord();
    void handshakeAction_data();
    void handshakeAction();
    void requestReplacement_data();
    void requestReplacement();
    void rejectedResults_data();
    void rejectedResults();
    void pluginDataWriteBackCarriesOnlyChangedEntries();
    void writeBackKeepsEntriesChangedDuringTheHook();
    void logLinesMaskSecrets();
    void largeInputsReadAlikeInTheWorker();

private:
    // Sends the active request, a POST of `body` to /echo, and gives what the server received.
    RecordedRequest sendToEcho(const std::string &body, HeaderMap headers = {});
    std::string url(const std::string &path) const { return server->url(path).toStdString(); }
    void install(const std::vector<std::pair<std::string, std::string>> &sources)
    {
        manager->installPlugins(*prefs, sources);
    }

    std::unique_ptr<LoopbackServer> server;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<RequestHookManager> manager;
    QStringList lines;
};

void tst_BeforeRequestHooks::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
    server = std::make_unique<LoopbackServer>();
    server->respond("/echo", CannedResponse{200, {}, "echoed"});
    server->respond("/other", CannedResponse{200, {}, "other"});
    server->respond("/token", CannedResponse{200,
                                             {{"Content-Type", "application/json"},
                                              {"X-Request-Id", "req-7"}},
                                             R"({"token":"abc","data":{"n":1}})"});
    server->respond("/plain", CannedResponse{200, {}, "not json"});
}

void tst_BeforeRequestHooks::init()
{
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<RequestHookManager>(*state, prefs);
    lines.clear();
    setLogSink([this](const std::string &line) { lines << QString::fromStdString(line); });
}

void tst_BeforeRequestHooks::cleanup()
{
    setLogSink({});
    manager.reset();
    state.reset();
}

RecordedRequest tst_BeforeRequestHooks::sendToEcho(const std::string &body, HeaderMap headers)
{
    state->activeRequest =
        std::make_shared<ApiRequest>("1", "r", "POST", url("/echo"), std::move(headers), body);
    const std::size_t before = server->requests().size();
    awaitTask(manager->sendActiveRequest());
    const std::vector<RecordedRequest> received = server->requests();
    if (received.size() <= before)
        return {};
    return received.back();
}

void tst_BeforeRequestHooks::variableResolution_data()
{
    QTest::addColumn<QByteArray>("pluginData");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("a plugin's variables beat its plain members")
        << R"({"auth":{"token":"plain","variables":{"token":"inner"}}})"_ba
        << "{{token}}|{{auth.token}}|{{auth.variables.token}}"
        << "inner|inner|inner";
    QTest::newRow("a bus variable beats plugin data for the bare name")
        << R"({"auth":{"token":"plain","variables":{"token":"inner"}},
               "pluginBus":{"variables":{"token":"bus"}}})"_ba
        << "{{token}}|{{auth.token}}|{{auth.variables.token}}"
        << "bus|inner|inner";
    QTest::newRow("a later entry beats an earlier one")
        << R"({"a":{"host":"one"},"b":{"host":"two"}})"_ba
        << "{{host}}|{{a.host}}|{{b.host}}"
        << "two|one|two";
    QTest::newRow("private names and the OpenAI key never resolve")
        << R"({"openAiApiKey":"sk-secret-value","_hidden":"h","Private":"p",
               "auth.private.key":"k","note":{"_raw":"r","variables":{"_tmp":"t"}}})"_ba
        << "{{openAiApiKey}}|{{_hidden}}|{{Private}}|{{auth.private.key}}|{{_raw}}|{{note._raw}}|"
           "{{_tmp}}|{{note.variables._tmp}}"
        << "{{openAiApiKey}}|{{_hidden}}|{{Private}}|{{auth.private.key}}|{{_raw}}|{{note._raw}}|"
           "{{_tmp}}|{{note.variables._tmp}}";
    QTest::newRow("maps and lists never resolve; numbers and flags as text")
        << R"({"count":42,"ratio":1.5,"on":true,"list":[1],"map":{"inner":{"x":1}}})"_ba
        << "{{count}}|{{ratio}}|{{on}}|{{list}}|{{map}}|{{inner}}|{{map.inner}}"
        << "42|1.5|true|{{list}}|{{map}}|{{inner}}|{{map.inner}}";
    QTest::newRow("the last response adds no names; its body text comes through the bus")
        << R"({"lastResponse":{"statusCode":200,"body":"old"},"lastResponseBody":"old text"})"_ba
        << "{{body}}|{{statusCode}}|{{lastResponse.body}}|{{lastResponseBody}}"
        << "{{body}}|{{statusCode}}|{{lastResponse.body}}|old text";
    QTest::newRow("names match exactly")
        << R"({"token":"t"})"_ba << "{{ token }}|{{Token}}|{{token}}{{token}}"
        << "{{ token }}|{{Token}}|tt";
    QTest::newRow("a value's placeholder resolves only by a later name")
        << R"({"first":"{{second}}","second":"2","third":"{{first}}"})"_ba
        << "{{first}}|{{third}}" << "2|{{first}}";
}

void tst_BeforeRequestHooks::variableResolution()
{
    QFETCH(QByteArray, pluginData);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    state->pluginData = json(pluginData);

    const RecordedRequest received =
        sendToEcho(text.toStdString(), HeaderMap{{"X-Resolved", text.toStdString()}});
    QCOMPARE(QString::fromStdString(received.body), expected);
    QCOMPARE(QString::fromStdString(received.header("X-Resolved")), expected);
}

void tst_BeforeRequestHooks::urlGuards_data()
{
    QTest::addColumn<QString>("hookBody");
    QTest::addColumn<QByteArray>("pluginData");
    QTest::addColumn<QString>("restoredLine");

    QTest::newRow("a hook that blanks the URL")
        << "ctx.request.url = '   ';" << "{}"_ba
        << "PRE-REQUEST URL RESTORED plugin=guard attempted to clear a non-empty URL.";
    QTest::newRow("a URL that resolves to nothing")
        << "ctx.request.url = '{{base}}';" << R"({"base":""})"_ba
        << "PRE-REQUEST URL RESTORED final resolver attempted to clear a non-empty URL.";
}

void tst_BeforeRequestHooks::urlGuards()
{
    QFETCH(QString, hookBody);
    QFETCH(QByteArray, pluginData);
    QFETCH(QString, restoredLine);
    install({{"guard", "module.exports = { hooks: { beforeRequest: function (ctx) { " +
                           hookBody.toStdString() + " } } };"}});
    state->pluginData = json(pluginData);

    const RecordedRequest received = sendToEcho("b");
    QCOMPARE(QString::fromStdString(received.path), u"/echo"_s);
    QVERIFY2(lines.contains(restoredLine), qPrintable(lines.join('\n')));
    QCOMPARE(state->response.statusCode, std::optional<std::int64_t>(200));
}

void tst_BeforeRequestHooks::environmentSetTakesEffectOnTheNextRun()
{
    install({{"envy", R"(module.exports = {
        manifest: { id: 'envy' },
        hooks: { beforeRequest: function (ctx) {
            var before = ctx.pm.environment.get('token');
            ctx.pm.environment.set('token', before === 'old' ? 'new' : 'newer');
            ctx.pm.request.headers.add({ key: 'X-Seen', value: ctx.pm.variables.get('token') });
        } } };)"}});
    state->pluginData = json(R"({"envy":{"variables":{"token":"old"},"other":1}})");

    RecordedRequest received = sendToEcho("{{token}}", HeaderMap{{"X-Token", "{{token}}"}});
    QCOMPARE(QString::fromStdString(received.body), u"old"_s);
    QCOMPARE(QString::fromStdString(received.header("X-Token")), u"old"_s);
    // A later get in the same run sees the value.
    QCOMPARE(QString::fromStdString(received.header("X-Seen")), u"new"_s);
    QCOMPARE(jsonText(state->pluginData["envy"]), jsonText(json(R"({"variables":{"token":"new"},"other":1})")));
    // The active request keeps its placeholders.
    QCOMPARE(QString::fromStdString(state->activeRequest->body), u"{{token}}"_s);

    received = sendToEcho("{{token}}");
    QCOMPARE(QString::fromStdString(received.body), u"new"_s);
    QCOMPARE(jsonText(state->pluginData["envy"]["variables"]["token"]), jsonText(Json("newer")));
}

void tst_BeforeRequestHooks::pmSendRequestStoresTheHandshakeRecord()
{
    install({{"auth", "module.exports = { manifest: { id: 'auth' }, beforeRequest: "
                      "function (request, state, pm) { pm.sendRequest('" +
                          url("/token") + "'); } };"}});
    const std::size_t before = server->requests().size();

    const RecordedRequest received = sendToEcho("body");
    const std::vector<RecordedRequest> all = server->requests();
    QCOMPARE(all.size(), before + 2);
    QCOMPARE(QString::fromStdString(all[before].path), u"/token"_s);
    QCOMPARE(QString::fromStdString(all[before].method), u"GET"_s);
    // The handshake's response does not change the request.
    QCOMPARE(QString::fromStdString(received.body), u"body"_s);
    QVERIFY(!received.hasHeader("X-Token"));

    Json entry = state->pluginData["auth"];
    Json record = entry["lastHandshake"];
    QCOMPARE(jsonText(record["statusCode"]), jsonText(Json(200)));
    QCOMPARE(jsonText(record["body"]), jsonText(Json(R"({"token":"abc","data":{"n":1}})")));
    QCOMPARE(jsonText(record["bodyJson"]["token"]), jsonText(Json("abc")));
    QCOMPARE(jsonText(record["headers"]["x-request-id"]), jsonText(Json("req-7")));
    QCOMPARE(jsonText(record["request"]["url"]), jsonText(Json(url("/token"))));
    QCOMPARE(jsonText(record["request"]["name"]), jsonText(Json("pm.sendRequest")));
    QVERIFY(!record["lastRun"].get<std::string>().empty());
    QVERIFY(!QString::fromStdString(record["lastRun"].get<std::string>()).endsWith(u'Z'));
    QCOMPARE(jsonText(entry["lastPmSendRequest"]), jsonText(record));
}

void tst_BeforeRequestHooks::handshakeAction_data()
{
    QTest::addColumn<QString>("resultKey");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("recordStored");

    QTest::newRow("with a result key") << "auth" << "/token" << true;
    QTest::newRow("without a result key nothing is stored") << "" << "/token" << false;
    QTest::newRow("a body that is not JSON is no failure") << "auth" << "/plain" << true;
}

void tst_BeforeRequestHooks::handshakeAction()
{
    QFETCH(QString, resultKey);
    QFETCH(QString, path);
    QFETCH(bool, recordStored);
    // The top-level form's result is carried out; the hooks form would take its `request`.
    install({{"auth", R"(module.exports = { beforeRequest: function (request) {
        return { __action: 'request.send', resultKey: ')" +
                          resultKey.toStdString() + R"(', name: 'login',
                 request: { url: '{{tokenUrl}}', method: 'POST', body: 'user={{user}}' },
                 setVariables: { token: 'bodyJson.token', status: 'statusCode', none: 'bodyJson.x' },
                 applyHeaders: { 'X-Token': 'bodyJson.token', 'X-Request': 'headers.x-request-id' },
                 applyBody: 'bodyJson.data' };
    } };)"}});
    state->pluginData =
        Json{{"tokenUrl", url(path.toStdString())}, {"user", "ann"}, {"auth", {{"kept", 1}}}};
    const std::size_t before = server->requests().size();

    const RecordedRequest received = sendToEcho("original");
    const RecordedRequest handshake = server->requests()[before];
    QCOMPARE(QString::fromStdString(handshake.method), u"POST"_s);
    QCOMPARE(QString::fromStdString(handshake.body), u"user=ann"_s);

    const bool isJson = path == u"/token"_s;
    QCOMPARE(QString::fromStdString(received.header("X-Token")), isJson ? u"abc"_s : QString());
    QCOMPARE(QString::fromStdString(received.header("X-Request")), isJson ? u"req-7"_s : QString());
    QCOMPARE(QString::fromStdString(received.body), isJson ? uR"({"n":1})"_s : u"original"_s);

    Json entry = state->pluginData["auth"];
    QCOMPARE(entry.contains("lastHandshake"), recordStored);
    QCOMPARE(jsonText(entry["kept"]), jsonText(Json(1)));
    if (recordStored) {
        QCOMPARE(jsonText(entry["lastHandshake"]["request"]["name"]), jsonText(Json("login")));
        QCOMPARE(entry["lastHandshake"]["bodyJson"].is_null(), !isJson);
        QCOMPARE(jsonText(entry["variables"]["status"]), jsonText(Json("200")));
        QCOMPARE(entry["variables"].contains("token"), isJson);
        QVERIFY(!entry["variables"].contains("none"));
    }
}

void tst_BeforeRequestHooks::requestReplacement_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expectedPath");
    QTest::addColumn<QString>("expectedMethod");

    QTest::newRow("hooks form: the request member of request.set is taken")
        << "module.exports = { hooks: { beforeRequest: function (ctx) { return { __action: "
           "'request.set', request: { url: ctx.request.url.replace('/echo', '/other'), "
           "method: 'PUT' } }; } } };"
        << "/other" << "PUT";
    QTest::newRow("top-level form: request.set is carried out")
        << "module.exports = { beforeRequest: function (request) { return { __action: "
           "'request.set', request: { url: request.url.replace('/echo', '/other') } }; } };"
        << "/other" << "GET";
    QTest::newRow("pm.request members change the request in place")
        << "module.exports = { hooks: { beforeRequest: function (ctx) { ctx.pm.request.method = "
           "'put'; ctx.pm.request.url = ctx.pm.request.url.replace('/echo', '/other'); } } };"
        << "/other" << "PUT";
    QTest::newRow("an unknown action keeps the request")
        << "module.exports = { beforeRequest: function () { return { __action: 'nothing' }; } };"
        << "/echo" << "POST";
    QTest::newRow("a hook in method shorthand never runs")
        << "module.exports = { hooks: { beforeRequest(ctx) { ctx.request.url = 'ftp://x'; } } };"
        << "/echo" << "POST";
    QTest::newRow("a mention in a comment runs the script; the request stays")
        << "// beforeRequest: nothing here\nmodule.exports = {};" << "/echo" << "POST";
}

void tst_BeforeRequestHooks::requestReplacement()
{
    QFETCH(QString, source);
    QFETCH(QString, expectedPath);
    QFETCH(QString, expectedMethod);
    install({{"swap", source.toStdString()}});

    const RecordedRequest received = sendToEcho("b");
    QCOMPARE(QString::fromStdString(received.path), expectedPath);
    QCOMPARE(QString::fromStdString(received.method), expectedMethod);
    QCOMPARE(QString::fromStdString(state->activeRequest->url), QString::fromStdString(url("/echo")));
}

void tst_BeforeRequestHooks::rejectedResults_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error");

    QTest::newRow("text") << "'ok'" << "beforeRequest result";
    QTest::newRow("number") << "5" << "beforeRequest result";
    QTest::newRow("list") << "[ctx.request]" << "beforeRequest result";
    QTest::newRow("a number as url") << "{ url: 5 }" << "ApiRequest.url";
    QTest::newRow("a list as headers") << "{ url: 'http://x', headers: [] }" << "ApiRequest.headers";
    QTest::newRow("a bus action the bus rejects")
        << "{ request: { __action: 'bus.output', name: '  ' } }"
        << "pluginBus output requires a variable name.";
    QTest::newRow("a hook that throws") << "(function () { throw new Error('hook broke'); })()"
                                        << "hook broke";
}

void tst_BeforeRequestHooks::rejectedResults()
{
    QFETCH(QString, result);
    QFETCH(QString, error);
    install({{"bad", "module.exports = { hooks: { beforeRequest: function (ctx) { return " +
                         result.toStdString() + "; } } };"}});

    const std::size_t before = server->requests().size();
    sendToEcho("b");
    QCOMPARE(server->requests().size(), before);
    QVERIFY(!state->response.statusCode);
    const QString body = QString::fromStdString(state->response.body);
    QVERIFY2(body.startsWith(u"Error: "_s) && body.contains(error), qPrintable(body));
    QCOMPARE(jsonText(state->pluginData["lastResponseOk"]), jsonText(Json(false)));

    // Callers other than the active send get the failure itself.
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             awaitTask(manager->runBeforeRequest(*state->activeRequest)));
}

void tst_BeforeRequestHooks::pluginDataWriteBackCarriesOnlyChangedEntries()
{
    const std::string script = beforeRequestScript(
        "module.exports = { hooks: { beforeRequest: function (ctx) {"
        "  ctx.pluginData.changed.x = 2; ctx.pluginData.added = [1]; } } };",
        ApiRequest("1", "r", "GET", "http://h/", {}, "").toJson(),
        json(R"({"pluginData":{"same":{"x":1},"changed":{"x":1}}})"), Json::object(),
        PluginContextHelpers::Embedded);
    const Json result = parseJson(awaitTask(evaluatePluginCommandCodeOffUi(script)));
    QCOMPARE(jsonText(result["__action"]), jsonText(Json("action.multi")));
    QCOMPARE(jsonText(result["actions"]), jsonText(json(R"([{"__action":"storage.set","key":"__pluginDataEnvelope",
                                         "value":{"changed":{"x":2},"added":[1]}}])")));
    QCOMPARE(jsonText(result["requestAfter"]["url"]), jsonText(Json("http://h/")));

    // End to end: entries the runtime view hides are not touched.
    install({{"writer", "module.exports = { hooks: { beforeRequest: function (ctx) {"
                        "  ctx.pluginData.notes = 'n'; delete ctx.pluginData.kept; } } };"}});
    state->pluginData =
        json(R"({"kept":"k","openAiApiKey":"sk-abcdefghijklmnopqrstu","uiTargetRegistry":{"a":1}})");
    sendToEcho("b");
    QCOMPARE(jsonText(state->pluginData["notes"]), jsonText(Json("n")));
    QCOMPARE(jsonText(state->pluginData["kept"]), jsonText(Json("k")));
    QCOMPARE(jsonText(state->pluginData["openAiApiKey"]), jsonText(Json("sk-abcdefghijklmnopqrstu")));
    QCOMPARE(jsonText(state->pluginData["uiTargetRegistry"]), jsonText(json(R"({"a":1})")));
}

void tst_BeforeRequestHooks::writeBackKeepsEntriesChangedDuringTheHook()
{
    // In the worker the hook runs while the UI thread goes on and writes plugin data meanwhile.
    setPluginScriptMode(PluginScriptMode::Worker);
    const auto restoreMode =
        qScopeGuard([] { setPluginScriptMode(PluginScriptMode::Synchronous); });
    install({{"slow", "module.exports = { hooks: { beforeRequest: function (ctx) {"
                      "  var end = Date.now() + 400; while (Date.now() < end) {}"
                      "  ctx.pluginData.mine = 'set'; } } };"}});
    state->pluginData = json(R"({"other":"before"})");
    QTimer::singleShot(150ms, state.get(), [this] { state->pluginData["other"] = "meanwhile"; });

    sendToEcho("b");
    QCOMPARE(jsonText(state->pluginData["mine"]), jsonText(Json("set")));
    QCOMPARE(jsonText(state->pluginData["other"]), jsonText(Json("meanwhile")));
}

void tst_BeforeRequestHooks::logLinesMaskSecrets()
{
    install({{"auth", R"(module.exports = { beforeRequest: function (request, state, pm) {
        pm.sendRequest({ url: ')" + url("/token") + R"(',
                         headers: [{ key: 'Authorization', value: 'Basic auth-secret' }] });
    } };)"}});
    state->activeRequest = std::make_shared<ApiRequest>(
        "1", "r", "GET", url("/echo") + "?api_key=query-secret&page=2",
        HeaderMap{{"Cookie", "sid=cookie-secret"}, {"X-Session-Token", "token-secret"},
                  {"Accept", "text/plain"}},
        "");
    awaitTask(manager->sendActiveRequest());

    const QString log = lines.join('\n');
    QVERIFY2(log.contains(u"SEND ACTIVE REQUEST url=\""_s +
                          server->url("/echo?api_key=[REDACTED]&page=2\"")),
             qPrintable(log));
    QVERIFY2(log.contains(
                 uR"(APPLY HEADERS: {"Cookie":"[REDACTED]","X-Session-Token":"[REDACTED]","Accept":"text/plain"})"_s),
             qPrintable(log));
    for (const char *secret : {"query-secret", "cookie-secret", "token-secret", "auth-secret"})
        QVERIFY2(!log.contains(QLatin1String(secret)), secret);
    QCOMPARE(QString::fromStdString(server->requests().back().header("Cookie")),
             u"sid=cookie-secret"_s);
}

void tst_BeforeRequestHooks::largeInputsReadAlikeInTheWorker()
{
    // Large enough that the worker gets the collections and the plugin entry as shared texts.
    Json requests = Json::array();
    for (int i = 0; i < 200; ++i)
        requests.push_back({{"id", "q" + std::to_string(i)},
                            {"name", "Request " + std::to_string(i)},
                            {"method", "GET"},
                            {"url", "https://example.test/" + std::to_string(i)}});
    state->addCollectionFromJson(
        Json{{"id", "big"}, {"name", "Big"}, {"requests", requests}, {"folders", Json::array()}});
    install({{"probe", R"(module.exports = {
  manifest: { id: 'probe', name: 'Probe' },
  hooks: { beforeRequest: (ctx) => {
    const last = ctx.state.collections[ctx.state.collections.length - 1];
    ctx.request.headers['X-Probe'] = [Object.keys(ctx.state).join(), last.requests.length,
      last.requests[199].name, ctx.pluginData.big.list.length].join('|');
    ctx.state.collections.length = 0;
    ctx.pluginData.big.list.push('added');
    return ctx.request;
  } }
};)"}});
    Json list = Json::array();
    for (int i = 0; i < 1000; ++i)
        list.push_back("item " + std::to_string(i));
    const auto run = [&](PluginScriptMode mode) {
        setPluginScriptMode(mode);
        state->pluginData["big"] = Json{{"list", list}};
        const RecordedRequest received = sendToEcho("");
        return std::pair(received.header("X-Probe"),
                         jsonText(state->pluginData.at("big").at("list").back()));
    };
    const auto restoreMode =
        qScopeGuard([] { setPluginScriptMode(PluginScriptMode::Synchronous); });
    const auto inWorker = run(PluginScriptMode::Worker);
    const auto embedded = run(PluginScriptMode::Synchronous);
    QCOMPARE(inWorker.first, embedded.first);
    QVERIFY2(inWorker.first.ends_with("|200|Request 199|1000"), inWorker.first.c_str());
    QCOMPARE(inWorker.second, embedded.second);
    QCOMPARE(inWorker.second, u"\"added\""_s);
    // The hook's changes to its copy of the state reached nothing.
    QCOMPARE(state->collections.back()->requests.size(), std::size_t(200));
}

QTEST_GUILESS_MAIN(tst_BeforeRequestHooks)
#include "tst_before_request_hooks.moc"
