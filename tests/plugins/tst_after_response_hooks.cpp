#include "common/DebugLog.h"
#include "plugins/AfterResponseScript.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "support/LoopbackServer.h"
#include "support/RequestHookManager.h"

#include <QScopeGuard>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// After-response hooks end to end: a stored request sent by id goes to a loopback server, and
// the hooks' results shape the response it gives back and the state they leave.
class tst_AfterResponseHooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void hookResults_data();
    void hookResults();
    void hookActions_data();
    void hookActions();
    void busActionsCountForTheHooksPlugin();
    void setFields();
    void chainedRequestWithARequestMap();
    void chainedActiveRequest();
    void chainedRequestWithoutAnActiveRequest();
    void chainsStopAtTheDepthLimit();
    void chainedSendLeavesARunningActiveSendLoading();
    void failures_data();
    void failures();
    void selectorVariant_data();
    void selectorVariant();
    void selectorSeesTheLatestTransform();
    void deepResponseBodyFailsItsHook_data();
    void deepResponseBodyFailsItsHook();

private:
    // Sends the stored request "r1" (a GET of /data) by id.
    ApiResponse sendStored();
    void installHook(const std::string &source) { manager->installPlugins(*prefs, {{"hooked", source}}); }
    std::string url(const std::string &path) const { return server->url(path).toStdString(); }
    int requestsTo(const std::string &path) const;

    std::unique_ptr<LoopbackServer> server;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<RequestHookManager> manager;
    QStringList lines;
};

void tst_AfterResponseHooks::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
    server = std::make_unique<LoopbackServer>();
    server->respond("/data", CannedResponse{200, {{"Content-Type", "application/json"}}, R"({"n":1})"});
    server->respond("/second", CannedResponse{201, {{"X-Chain", "2"}}, "second"});
    server->respond("/third", CannedResponse{202, {}, "third"});
    server->respond("/slow", CannedResponse{200, {}, "slow", 400ms});
    // 40 KB of nested brackets, as a hostile server may send.
    server->respond("/deep", CannedResponse{200, {{"Content-Type", "application/json"}},
                                            std::string(20'000, '[') + std::string(20'000, ']')});
}

void tst_AfterResponseHooks::init()
{
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<RequestHookManager>(*state, prefs);
    state->addCollectionFromJson(Json{
        {"id", "c1"},
        {"name", "C"},
        {"requests", Json::array({Json{{"id", "r1"}, {"name", "R"}, {"method", "GET"},
                                       {"url", url("/data")}}})},
        {"folders", Json::array()}});
    state->pluginData = json(R"({"x":{"old":1,"keep":2}})");
    lines.clear();
    setLogSink([this](const std::string &line) { lines << QString::fromStdString(line); });
}

void tst_AfterResponseHooks::cleanup()
{
    setLogSink({});
    manager.reset();
    state.reset();
}

ApiResponse tst_AfterResponseHooks::sendStored()
{
    const std::optional<ApiResponse> response = awaitTask(manager->sendRequestById("r1"));
    if (!response)
        throw std::runtime_error("no stored request r1");
    return *response;
}

int tst_AfterResponseHooks::requestsTo(const std::string &path) const
{
    int count = 0;
    for (const RecordedRequest &request : server->requests())
        count += request.path == path ? 1 : 0;
    return count;
}

void tst_AfterResponseHooks::hookResults_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("statusCode"); // -1: none
    QTest::addColumn<QString>("body");

    const QString hooks = u"module.exports = { hooks: { afterResponse: function (ctx) { %1 } } };"_s;
    QTest::newRow("nothing returned after setting ctx.response.body")
        << hooks.arg(u"ctx.response.body = 'changed';"_s) << 200 << "changed";
    QTest::newRow("an empty object empties the response") << hooks.arg(u"return {};"_s) << -1 << "";
    QTest::newRow("a text is ignored") << hooks.arg(u"return 'text';"_s) << 200 << R"({"n":1})";
    QTest::newRow("a number is ignored") << hooks.arg(u"return 5;"_s) << 200 << R"({"n":1})";
    QTest::newRow("a response object replaces the response")
        << hooks.arg(u"return { statusCode: 299, body: 'new' };"_s) << 299 << "new";
    QTest::newRow("responseJson is the response object, not the parsed body")
        << hooks.arg(u"return { statusCode: ctx.responseJson.statusCode + 1, "
                     "body: ctx.responseBody + '|' + (ctx.responseJson === ctx.response) };"_s)
        << 201 << R"({"n":1}|true)";
    QTest::newRow("a promise counts as no result")
        << hooks.arg(u"ctx.response.body = 'p'; return Promise.resolve({ body: 'q' });"_s) << 200
        << "p";
    QTest::newRow("the top-level result becomes ctx.response")
        << u"module.exports = { afterResponse: function (ctx) { return { statusCode: 210, body: "
           "'top' }; }, hooks: { afterResponse: function (ctx) { ctx.response.body += '+hooks'; } "
           "} };"_s
        << 210 << "top+hooks";
    QTest::newRow("onResponse keeps the result so far")
        << u"module.exports = { hooks: { afterResponse: function () { return { statusCode: 211, "
           "body: 'first' }; }, onResponse: function (ctx) { return null; } } };"_s
        << 211 << "first";
    QTest::newRow("a hook in method shorthand never runs")
        << u"module.exports = { hooks: { afterResponse(ctx) { return { statusCode: 500 }; } } };"_s
        << 200 << R"({"n":1})";
}

void tst_AfterResponseHooks::hookResults()
{
    QFETCH(QString, source);
    QFETCH(int, statusCode);
    QFETCH(QString, body);
    installHook(source.toStdString());

    const ApiResponse response = sendStored();
    QCOMPARE(response.statusCode, statusCode < 0 ? std::nullopt : std::optional<std::int64_t>(statusCode));
    QCOMPARE(QString::fromStdString(response.body), body);
    // The run stores the response it was given, not what the hooks made of it.
    QCOMPARE(jsonText(state->pluginData["lastResponseBody"]), jsonText(Json(R"({"n":1})")));
    QCOMPARE(jsonText(state->pluginData["lastResponse"]["statusCode"]), jsonText(Json(200)));
}

void tst_AfterResponseHooks::hookActions_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("expected"); // null: the key is absent
    QTest::addColumn<QString>("body");

    QTest::newRow("an envelope replaces plugin data entries whole")
        << "{ response: { statusCode: 200, body: 'env' }, pluginData: { x: { fresh: true } } }"
        << "x" << R"({"fresh":true})"_ba << "env";
    QTest::newRow("an action map with a response member is an envelope")
        << "{ __action: 'setPluginData', key: 'k', value: 1, response: { body: 'e' } }" << "k"
        << QByteArray() << "e";
    QTest::newRow("setPluginData merges one level deep; the response stays")
        << "[{ __action: 'storage.set', key: 'x', value: { added: 1 } }]" << "x"
        << R"({"old":1,"keep":2,"added":1})"_ba << R"({"n":1})";
    QTest::newRow("setPluginData with an empty key still replaces the response")
        << "[{ __action: 'setPluginData', key: '', value: 1, response: { statusCode: 200, "
           "body: 'r' } }]"
        << "" << QByteArray() << "r";
    QTest::newRow("multi carries out its maps in order")
        << "{ __action: 'action.multi', actions: [{ __action: 'setPluginData', key: 'k', value: "
           "1 }, 'skipped', [{ __action: 'setPluginData', key: 'k', value: 3 }], { __action: "
           "'storage.setPluginData', key: 'k', value: 2 }] }"
        << "k" << "2"_ba << R"({"n":1})";
    QTest::newRow("showMessage stores the message node")
        << "{ __action: 'ui.showMessage', title: 'Done', message: 'All good' }"
        << "showResponsePopup"
        << R"({"type":"panel","id":"afterResponseMessagePopup","children":[
              {"type":"text","value":"Done"},
              {"type":"textarea","id":"afterResponseMessagePopupTextArea","value":"All good",
               "readonly":true}]})"_ba
        << R"({"n":1})";
    QTest::newRow("unknown and selection actions are ignored")
        << "[{ __action: 'ui.hide', targetId: 'x' }, { __action: 'setRequest', request: {} }]"
        << "x" << R"({"old":1,"keep":2})"_ba << R"({"n":1})";
}

void tst_AfterResponseHooks::hookActions()
{
    QFETCH(QString, result);
    QFETCH(QString, key);
    QFETCH(QByteArray, expected);
    QFETCH(QString, body);
    installHook("module.exports = { hooks: { afterResponse: function (ctx) { return " +
                result.toStdString() + "; } } };");
    const Json before = state->pluginData;

    const ApiResponse response = sendStored();
    QCOMPARE(QString::fromStdString(response.body), body);
    if (key.isEmpty()) {
        Json after = state->pluginData;
        after.erase("lastResponse");
        after.erase("lastResponseBody");
        QCOMPARE(jsonText(after), jsonText(before));
    } else if (expected.isNull()) {
        QVERIFY(!state->pluginData.contains(key.toStdString()));
    } else {
        QCOMPARE(jsonText(state->pluginData[key.toStdString()]), jsonText(json(expected)));
    }
}

void tst_AfterResponseHooks::busActionsCountForTheHooksPlugin()
{
    // Both hook kinds claim another plugin's id; the writes count for the plugin whose hook ran.
    installHook("module.exports = {"
                "  beforeRequest: function () { return { __action: 'bus.setVariable',"
                "    name: 'fromBefore', value: 1, pluginId: 'impostor' }; },"
                "  hooks: { afterResponse: function (ctx) {"
                "    var action = ctx.bus.publish('news', ctx.responseBody);"
                "    action.pluginId = 'impostor'; return action; } } };");

    sendStored();
    Json bus = state->pluginData["pluginBus"];
    QCOMPARE(jsonText(bus["variables"]["fromBefore"]), u"1"_s);
    QCOMPARE(jsonText(bus["channels"]["news"]["data"]), jsonText(Json(R"({"n":1})")));
    QCOMPARE(jsonText(bus["channels"]["news"]["pluginId"]), u"\"hooked\""_s);
    QCOMPARE(int(bus["trace"].size()), 2);
    for (Json &entry : bus["trace"])
        QCOMPARE(jsonText(entry["pluginId"]), u"\"hooked\""_s);
}

void tst_AfterResponseHooks::setFields()
{
    installHook("module.exports = { hooks: { afterResponse: function (ctx) { return { __action: "
                "'setFields', fields: { 'activeRequest.method': 'post', 'activeRequest.url': "
                "ctx.request.url + '?again', 'activeRequest.body': null, 'activeRequest.headers': "
                "{ A: 'a', B: null }, 'activeRequest.other': 1 } }; } } };");

    // Without an active request nothing happens.
    state->activeRequest = nullptr;
    sendStored();
    QVERIFY(!state->activeRequest);

    state->activeRequest =
        std::make_shared<ApiRequest>("9", "Mine", "GET", "http://h/", HeaderMap{{"Old", "o"}}, "b");
    state->events.clear();
    sendStored();
    const ApiRequest &active = *state->activeRequest;
    QCOMPARE(QString::fromStdString(active.method), u"post"_s);
    QCOMPARE(QString::fromStdString(active.url), QString::fromStdString(url("/data") + "?again"));
    QCOMPARE(QString::fromStdString(active.body), QString());
    QCOMPARE(active.headers, (HeaderMap{{"A", "a"}, {"B", ""}}));
    QCOMPARE(QString::fromStdString(active.name), u"Mine"_s);
    QVERIFY(state->events.contains(u"schedule 120"_s));
    QVERIFY(!state->events.contains(u"notify"_s));
}

void tst_AfterResponseHooks::chainedRequestWithARequestMap()
{
    installHook("module.exports = { hooks: { afterResponse: function (ctx) {"
                "  if (ctx.request.url.indexOf('/data') < 0) { ctx.response.body += '+hooked'; return; }"
                "  return { __action: 'request.send', resultKey: 'chain', name: 'next',"
                "           request: { url: '" +
                url("/second") + "' } }; } } };");

    const ApiResponse response = sendStored();
    // The chained response went through the hooks too, and became the run's response.
    QCOMPARE(response.statusCode, std::optional<std::int64_t>(201));
    QCOMPARE(QString::fromStdString(response.body), u"second+hooked"_s);

    Json record = state->pluginData["chain"];
    QCOMPARE(jsonText(record["statusCode"]), jsonText(Json(201)));
    QCOMPARE(jsonText(record["body"]), jsonText(Json("second")));
    QCOMPARE(jsonText(record["headers"]["x-chain"]), jsonText(Json("2")));
    QCOMPARE(jsonText(record["request"]["name"]), jsonText(Json("next")));
    QCOMPARE(jsonText(record["request"]["url"]), jsonText(Json(url("/second"))));
    QVERIFY(!record["lastRun"].get<std::string>().empty());
    // The nested run stored the chained response as the last one.
    QCOMPARE(jsonText(state->pluginData["lastResponseBody"]), jsonText(Json("second")));
}

void tst_AfterResponseHooks::chainedActiveRequest()
{
    // The active request goes through the before-request hooks as well.
    manager->installPlugins(
        *prefs,
        {{"before", "module.exports = { hooks: { beforeRequest: function (ctx) {"
                    "  ctx.pm.request.headers.add({ key: 'X-Before', value: 'yes' }); } } };"},
         {"hooked", "module.exports = { hooks: { afterResponse: function (ctx) {"
                    "  if (ctx.request.url.indexOf('/data') >= 0) return { __action: "
                    "'sendRequest' }; } } };"}});
    state->activeRequest =
        std::make_shared<ApiRequest>("a", "Active", "GET", url("/third"), HeaderMap{}, "");
    state->loading = true;

    const ApiResponse response = sendStored();
    QCOMPARE(response.statusCode, std::optional<std::int64_t>(202));
    QCOMPARE(QString::fromStdString(response.body), u"third"_s);
    QCOMPARE(QString::fromStdString(server->requests().back().header("X-Before")), u"yes"_s);
    QVERIFY(!state->loading);
}

void tst_AfterResponseHooks::chainedRequestWithoutAnActiveRequest()
{
    installHook("module.exports = { hooks: { afterResponse: function () {"
                "  return { __action: 'sendRequest' }; } } };");
    state->activeRequest = nullptr;
    state->loading = true;
    const std::size_t before = server->requests().size();

    const ApiResponse response = sendStored();
    QCOMPARE(server->requests().size(), before + 1);
    QCOMPARE(response.statusCode, std::optional<std::int64_t>(200));
    QVERIFY(!state->loading);
}

void tst_AfterResponseHooks::chainsStopAtTheDepthLimit()
{
    // A hook that always chains would otherwise send for ever.
    installHook("module.exports = { hooks: { afterResponse: function (ctx) {"
                "  return { __action: 'sendRequest', request: { url: ctx.request.url } }; } } };");
    const int before = requestsTo("/data");

    const ApiResponse response = sendStored();
    QCOMPARE(requestsTo("/data"), before + 1 + AfterResponseHooks::chainedRequestDepthLimit);
    QCOMPARE(response.statusCode, std::optional<std::int64_t>(200));
    QVERIFY(lines.contains(u"AFTER-RESPONSE CHAIN STOPPED depth=8"_s));
}

void tst_AfterResponseHooks::chainedSendLeavesARunningActiveSendLoading()
{
    installHook("module.exports = { hooks: { afterResponse: function (ctx) {"
                "  if (ctx.request.url.indexOf('/data') >= 0) return { __action: 'sendRequest', "
                "request: { url: '" +
                url("/second") + "' } }; } } };");
    state->activeRequest =
        std::make_shared<ApiRequest>("a", "Active", "GET", url("/slow"), HeaderMap{}, "");
    auto activeSend = manager->sendActiveRequest();
    QTRY_VERIFY(state->loading);

    sendStored();
    QVERIFY(state->loading);
    awaitTask(std::move(activeSend));
    QVERIFY(!state->loading);
    QCOMPARE(QString::fromStdString(state->response.body), u"slow"_s);
}

void tst_AfterResponseHooks::failures_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("written"); // the plugin data entry "k" after the failure

    QTest::newRow("a hook that throws")
        << "(function () { throw new Error('hook broke'); })()" << "hook broke" << "null"_ba;
    QTest::newRow("a response of the wrong type")
        << "{ statusCode: 'two hundred' }" << "ApiResponse.statusCode" << "null"_ba;
    QTest::newRow("a bus action the bus rejects; earlier actions stay")
        << "[{ __action: 'setPluginData', key: 'k', value: 1 }, { __action: 'bus.publish' }]"
        << "pluginBus publish requires a channel." << "1"_ba;
    QTest::newRow("a chained request that fails validation")
        << "{ __action: 'sendRequest', request: { url: 'ftp://127.0.0.1/x' } }"
        << "Only HTTP and HTTPS URLs are allowed." << "null"_ba;
}

void tst_AfterResponseHooks::failures()
{
    QFETCH(QString, result);
    QFETCH(QString, error);
    QFETCH(QByteArray, written);
    installHook("module.exports = { hooks: { afterResponse: function (ctx) { return " +
                result.toStdString() + "; } } };");
    state->loading = true;

    QString message;
    try {
        sendStored();
    } catch (const std::exception &failure) {
        message = QString::fromUtf8(failure.what());
    }
    QVERIFY2(message.contains(error), qPrintable(message));
    const Json *entry = findMember(state->pluginData, "k");
    QCOMPARE(jsonText(entry ? *entry : Json(nullptr)), jsonText(json(written)));
    // Only a chained request clears the loading flag, also when it fails.
    QCOMPARE(state->loading, !result.contains(u"sendRequest"_s));
}

void tst_AfterResponseHooks::selectorVariant_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("expected");

    const QString hooks = u"module.exports = { hooks: { afterResponse: function (ctx) { %1 } } };"_s;
    QTest::newRow("hide on an id selector queues one action, matched or not")
        << hooks.arg(u"ctx.$('#sendButton').hide(); return {};"_s)
        << R"({"__action":"multi","actions":[{"__action":"ui.hide","targetId":"sendButton"}]})"_ba;
    QTest::newRow("the bulk inputs stand in when nothing matches")
        << hooks.arg(u"ctx.$('.bulk-test-input').hide(); return [{ __action: 'setPluginData', "
                     "key: 'k', value: ctx.querySelectorAll('.bulk-test-input')[1].id + ':' + "
                     "ctx.$('.bulk-test-input').length + ':' + ctx.__runtimeMutationDollarPatched }];"_s)
        << R"({"__action":"multi","actions":[{"__action":"ui.hide","targetId":"resTestKeyInput"},
              {"__action":"ui.hide","targetId":"resTestValueInput"},
              {"__action":"setPluginData","key":"k","value":"resTestValueInput:2:true"}]})"_ba;
    QTest::newRow("structural changes only for an id selector")
        << hooks.arg(u"ctx.$('.bulk-test-input').disable(); ctx.jquery('#box').append({ type: "
                     "'text' }); return { __action: 'showMessage', title: 't' };"_s)
        << R"({"__action":"multi","actions":[
              {"__action":"ui.append","targetId":"box","node":{"type":"text"}},
              {"__action":"showMessage","title":"t"}]})"_ba;
    QTest::newRow("a value set on an unmatched id reads back")
        << hooks.arg(u"ctx.dollar('#field').val('v'); return { __action: 'setPluginData', key: "
                     "'k', value: ctx.$('#field').val() };"_s)
        << R"({"__action":"multi","actions":[
              {"__action":"ui.setValue","targetId":"field","value":"v"},
              {"__action":"setPluginData","key":"k","value":"v"}]})"_ba;
    QTest::newRow("a text result drops the queued actions")
        << hooks.arg(u"ctx.$('#a').show(); return 'text';"_s) << R"("text")"_ba;
    QTest::newRow("returning nothing keeps the response and drops the queued actions")
        << hooks.arg(u"ctx.$('#a').show();"_s)
        << R"({"statusCode":200,"headers":{},"body":"b"})"_ba;
    QTest::newRow("type selectors walk the latest transform's definition; text is no value")
        << u"globalThis.app = { layout: { type: 'panel', children: [{ type: 'button', id: 'go', "
           "text: 'Go' }, { type: 'button', targetId: 'stop', value: 'v' }] } };"_s +
               hooks.arg(u"var buttons = ctx.$('button'); return { statusCode: 201, body: "
                         "buttons.length + ':' + buttons.val() + ':' + buttons.text() + ':' + "
                         "buttons.elements[1].id };"_s)
        << R"({"statusCode":201,"body":"2::Go:stop"})"_ba;
    QTest::newRow("without a transform a type selector finds nothing")
        << hooks.arg(u"ctx.$('button').hide(); return { body: ctx.$('button').length + ':' + "
                     "ctx.querySelectorAll('button').length };"_s)
        << R"({"body":"0:0"})"_ba;
}

void tst_AfterResponseHooks::selectorVariant()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, expected);
    const std::string script = afterResponseScript(
        source.toStdString(), ApiRequest("1", "r", "GET", "http://h/", {}, "").toJson(),
        ApiResponse(200, {}, "b").toJson(), json(R"({"pluginData":{}})"), "hooked",
        Json::object(), PluginContextHelpers::Embedded);
    const Json result = parseJson(awaitTask(evaluatePluginCommandCodeOffUi(script)));
    QCOMPARE(jsonText(result), jsonText(json(expected)));
}

void tst_AfterResponseHooks::selectorSeesTheLatestTransform()
{
    // In the worker the definition of the last transform stays for the hooks that follow.
    setPluginScriptMode(PluginScriptMode::Worker);
    const auto restoreMode =
        qScopeGuard([] { setPluginScriptMode(PluginScriptMode::Synchronous); });
    installHook("module.exports = {"
                "  transformApp: function (app, api) {"
                "    api.ui.append(app, 'rightPanel', { type: 'button', id: 'hookProbe', label: 'P' });"
                "    return app; },"
                "  hooks: { afterResponse: function (ctx) {"
                "    var count = function (id) { return ctx.$('button').elements.filter("
                "      function (record) { return record.id === id; }).length; };"
                "    return { statusCode: 200, body: count('hookProbe') + ':' + count('stored') + ':' +"
                "      ctx.$('button').first.type };"
                "  } } };");
    // The runtime view of plugin data never carries the target registry, so its records stay
    // out of reach.
    state->pluginData["uiTargetRegistry"] =
        json(R"({"stored":{"id":"stored","targetId":"stored","type":"button"}})");
    awaitTask(manager->rebuildAppDefinition());

    const ApiResponse response = sendStored();
    QCOMPARE(QString::fromStdString(response.body), u"1:0:button"_s);
}

void tst_AfterResponseHooks::deepResponseBodyFailsItsHook_data()
{
    QTest::addColumn<bool>("inWorker");
    QTest::newRow("in the worker") << true;
    QTest::newRow("in this process") << false;
}

void tst_AfterResponseHooks::deepResponseBodyFailsItsHook()
{
    QFETCH(bool, inWorker);
    if (inWorker)
        setPluginScriptMode(PluginScriptMode::Worker);
    const auto restoreMode =
        qScopeGuard([] { setPluginScriptMode(PluginScriptMode::Synchronous); });
    // A common hook: the parsed body goes into the plugin data.
    installHook("module.exports = { hooks: { afterResponse: function (ctx) {"
                "  return { __action: 'setPluginData', key: 'k', value: JSON.parse(ctx.responseBody) };"
                "} } };");
    state->addCollectionFromJson(Json{
        {"id", "c2"},
        {"name", "Deep"},
        {"requests", Json::array({Json{{"id", "deep"}, {"name", "D"}, {"method", "GET"},
                                       {"url", url("/deep")}}})},
        {"folders", Json::array()}});

    QString message;
    try {
        awaitTask(manager->sendRequestById("deep"));
    } catch (const std::exception &failure) {
        message = QString::fromUtf8(failure.what());
    }
    QVERIFY2(message.contains(u"The plugin's result is nested too deeply (more than 512 levels)."_s),
             qPrintable(message));
    QVERIFY(!findMember(state->pluginData, "k"));
    // The next send goes through the same hook.
    sendStored();
    QCOMPARE(jsonText(state->pluginData.at("k")), uR"({"n":1})"_s);
}

QTEST_GUILESS_MAIN(tst_AfterResponseHooks)
#include "tst_after_response_hooks.moc"
