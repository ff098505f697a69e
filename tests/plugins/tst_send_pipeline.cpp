#include "common/DebugLog.h"
#include "common/Failure.h"
#include "plugins/PluginManager.h"
#include "http/HttpLayer.h"
#include "workspace/WorkspaceTabRestore.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "support/LoopbackServer.h"

#include <QScopeGuard>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A manager whose before-request hook can fail with a chosen text and whose after-response hook
// marks the body, so a test sees which hooks ran.
class SendingPluginManager : public PluginManager
{
public:
    using PluginManager::sendPipeline;
    using PluginManager::PluginManager;

    std::string beforeRequestFailure;
    int afterResponseRuns = 0;

protected:
    QCoro::Task<ApiRequest> runBeforeRequest(ApiRequest request) override
    {
        if (!beforeRequestFailure.empty())
            throw std::runtime_error(beforeRequestFailure);
        co_return request;
    }

    QCoro::Task<ApiResponse> runAfterResponse(ApiRequest request, ApiResponse response) override
    {
        Q_UNUSED(request);
        ++afterResponseRuns;
        response.body = "after:" + response.body;
        co_return response;
    }

    // Registration would run the plugin sources in the worker; these tests only need the list.
    QCoro::Task<> registerDeclaredCommands(PluginPackagePtr package) override
    {
        Q_UNUSED(package);
        co_return;
    }
};

// One enabled plugin with an after-response hook, as stored.
constexpr const char *kHookedPluginStore =
    R"([{"manifest":{"id":"hooked"},"mainJs":"module.exports = { afterResponse: function (ctx) { return ctx.response; } };","enabled":true}])";

} // namespace

class tst_SendPipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void pressesDuringASendAreDropped();
    void pressCancelsThePendingTabRestore();
    void concurrentSendsJoin();
    void noActiveRequestDoesNothing();
    void responses_data();
    void responses();
    void failures_data();
    void failures();
    void mergeKeepsWritesMadeDuringItsPauses();
    void shutDownDuringASendWritesNoResponse();
    void aTricklingResponseEndsAtTheBound();
    void sendRequestById_data();
    void sendRequestById();
    void afterSendCommand_data();
    void afterSendCommand();
    void responseCommandContext_data();
    void responseCommandContext();
    void deferredNotification();

private:
    void useActiveRequestTo(const std::string &url);
    QStringList phases() const;
    int finishedSends() const { return int(phases().count(u"finished"_s)); }

    std::unique_ptr<LoopbackServer> server;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<SendingPluginManager> manager;
    QStringList lines;
};

void tst_SendPipeline::initTestCase()
{
    server = std::make_unique<LoopbackServer>();
    server->respond("/ok",
                    CannedResponse{200, {{"Content-Type", "application/json"}}, R"({"ok":true})"});
    server->respond("/missing", CannedResponse{404, {}, ""});
    server->respond("/slow", CannedResponse{200, {}, "slow", 300ms});
    server->respond("/first", CannedResponse{200, {}, "first"});
    server->respond("/second", CannedResponse{200, {}, "second"});
    server->respond("/third", CannedResponse{200, {}, "third"});
}

void tst_SendPipeline::init()
{
    prefs = std::make_shared<FakePreferencesStore>();
    prefs->values["plugins"] = Json(kHookedPluginStore);
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<SendingPluginManager>(*state, prefs);
    awaitTask(manager->loadPlugins());
    useActiveRequestTo(server->url("/ok").toStdString());
    state->events.clear();
    lines.clear();
    setLogSink([this](const std::string &line) { lines << QString::fromStdString(line); });
}

void tst_SendPipeline::cleanup()
{
    setLogSink({});
    manager.reset();
    state.reset();
    cancelPendingRuntimeAppStateTabRestore();
}

void tst_SendPipeline::useActiveRequestTo(const std::string &url)
{
    state->activeRequest = std::make_shared<ApiRequest>("1", "r", "GET", url, HeaderMap{}, "");
}

QStringList tst_SendPipeline::phases() const
{
    QStringList names;
    static const QRegularExpression phase(u"^SEND PHASE phase=(\\S+) elapsedMs=\\d+$"_s);
    for (const QString &line : lines) {
        if (const auto match = phase.match(line); match.hasMatch())
            names << match.captured(1);
    }
    return names;
}

void tst_SendPipeline::pressesDuringASendAreDropped()
{
    const auto sentCount = [this] { return int(server->requests().size()); };
    const int before = sentCount();

    manager->startActiveRequestSend();
    manager->startActiveRequestSend();
    QTRY_COMPARE(finishedSends(), 1);
    QCOMPARE(sentCount(), before + 1);

    useActiveRequestTo(server->url("/slow").toStdString());
    manager->startActiveRequestSend();
    QTRY_VERIFY(state->loading);
    manager->startActiveRequestSend();
    QTRY_COMPARE(finishedSends(), 2);
    QCOMPARE(sentCount(), before + 2);

    manager->startActiveRequestSend();
    QTRY_COMPARE(finishedSends(), 3);
    QCOMPARE(sentCount(), before + 3);
}

void tst_SendPipeline::pressCancelsThePendingTabRestore()
{
    bool restored = false;
    state->activeRequest = nullptr;
    manager->startActiveRequestSend();
    // Also a press that is dropped because a start is queued cancels it.
    armPendingRuntimeAppStateTabRestore(20ms, [&restored] { restored = true; });
    manager->startActiveRequestSend();
    QVERIFY(!hasPendingRuntimeAppStateTabRestore());
    QTest::qWait(60);
    QVERIFY(!restored);

    // Left alone, the restore runs and empties its slot.
    armPendingRuntimeAppStateTabRestore(10ms, [&restored] { restored = true; });
    QTRY_VERIFY(restored);
    QVERIFY(!hasPendingRuntimeAppStateTabRestore());
}

void tst_SendPipeline::concurrentSendsJoin()
{
    useActiveRequestTo(server->url("/slow").toStdString());
    const int before = int(server->requests().size());
    bool secondDone = false;
    auto second = [&]() -> QCoro::Task<> {
        co_await manager->sendActiveRequest();
        secondDone = true;
    };
    auto first = manager->sendActiveRequest();
    auto joined = second();
    awaitTask(std::move(first));
    QTRY_VERIFY(secondDone);
    QCOMPARE(int(server->requests().size()), before + 1);
    QCOMPARE(finishedSends(), 1);
}

void tst_SendPipeline::noActiveRequestDoesNothing()
{
    state->activeRequest = nullptr;
    const Json dataBefore = state->pluginData;
    awaitTask(manager->sendActiveRequest());
    QTest::qWait(250); // longer than the deferred notification

    QVERIFY(!state->loading);
    QVERIFY(lines.isEmpty());
    QVERIFY(state->events.isEmpty());
    QCOMPARE(jsonText(state->pluginData), jsonText(dataBefore));
}

void tst_SendPipeline::responses_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");

    QTest::newRow("200") << u"/ok"_s << 200 << uR"({"ok":true})"_s;
    // An HTTP error status is a response, not a failure.
    QTest::newRow("404 without body") << u"/missing"_s << 404 << u"Error: HTTP 404 Not Found"_s;
}

void tst_SendPipeline::responses()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, body);

    useActiveRequestTo(server->url(path.toStdString()).toStdString());
    state->pluginData = json(R"({"orders": {"response": "old", "count": 1}, "users": {"count": 2},
                                 "note": "text", "lastResponseError": "earlier failure"})");
    awaitTask(manager->sendActiveRequest());

    QCOMPARE(state->response.statusCode, std::optional<std::int64_t>(status));
    QCOMPARE(QString::fromStdString(state->response.body), body);
    QVERIFY(!state->loading);
    const Json &data = state->pluginData;
    QCOMPARE(jsonText(data.at("lastResponse")), jsonText(state->response.toJson()));
    QCOMPARE(QString::fromStdString(data.at("lastResponseBody").get<std::string>()), body);
    QCOMPARE(jsonText(data.at("lastResponseOk")), u"true"_s);
    QVERIFY(!data.contains("lastResponseError"));
    QVERIFY(data.at("lastResponseAt").get<std::string>().ends_with('Z'));
    QCOMPARE(jsonText(data.at("orders")),
             uR"({"response":%1,"count":1})"_s.arg(jsonText(Json(body.toStdString()))));
    QCOMPARE(jsonText(data.at("users")), uR"({"count":2})"_s);
    QCOMPARE(jsonText(data.at("note")), uR"("text")"_s);

    QCOMPARE(phases(), (QStringList{u"start"_s, u"beforeRequest.done"_s, u"http.done"_s,
                                    u"response.ready"_s, u"state.merged"_s, u"finished"_s}));
    QCOMPARE(lines.first(),
             u"SEND ORIGINAL REQUEST url=\"%1\""_s.arg(server->url(path.toStdString())));
    // The after-response hooks are skipped on this send, and counted.
    QVERIFY(
        lines.contains(u"AFTER-RESPONSE HOOKS skippedHotPath=1 reason=send_ui_responsiveness"_s));
    QCOMPARE(manager->afterResponseRuns, 0);
    // Saved once; the listeners heard of the response and of the end of the send.
    QCOMPARE(state->saves(), 1);
    QCOMPARE(state->events.mid(state->events.indexOf(u"save"_s)),
             (QStringList{u"save"_s, u"save done"_s, u"notify"_s, u"notify"_s}));
}

void tst_SendPipeline::failures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("hookFailure");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("phases");

    const QStringList afterHooks{u"start"_s, u"beforeRequest.done"_s, u"error"_s, u"finished"_s};
    const QStringList inHooks{u"start"_s, u"error"_s, u"finished"_s};
    QTest::newRow("ftp") << u"ftp://127.0.0.1/file"_s << QString()
                         << u"Exception: Only HTTP and HTTPS URLs are allowed."_s << afterHooks;
    QTest::newRow("empty url") << QString() << QString() << u"Exception: Request URL is required."_s
                               << afterHooks;
    QTest::newRow("long failure") << QString() << QString(1000, u'x')
                                  << QString(600, u'x') + u"... [truncated 1000 chars]"_s
                                  << inHooks;
    QTest::newRow("secret in failure") << QString() << u"rejected Bearer abc.def-123 for you"_s
                                       << u"rejected Bearer [REDACTED] for you"_s << inHooks;
}

void tst_SendPipeline::failures()
{
    QFETCH(QString, url);
    QFETCH(QString, hookFailure);
    QFETCH(QString, error);
    QFETCH(QStringList, phases);

    useActiveRequestTo(url.toStdString());
    manager->beforeRequestFailure = hookFailure.toStdString();
    state->pluginData = json(R"({"orders": {"response": "old", "count": 1}})");
    awaitTask(manager->sendActiveRequest());

    const std::string body = "Error: " + error.toStdString();
    QCOMPARE(state->response.statusCode, std::nullopt);
    QCOMPARE(state->response.body, body);
    QVERIFY(!state->loading);
    const Json &data = state->pluginData;
    QCOMPARE(data.at("lastResponseError").get<std::string>(), error.toStdString());
    QCOMPARE(jsonText(data.at("lastResponseOk")), u"false"_s);
    QCOMPARE(data.at("lastResponseBody").get<std::string>(), body);
    QCOMPARE(jsonText(data.at("lastResponse")),
             jsonText(Json{{"statusCode", nullptr}, {"headers", Json::object()}, {"body", body}}));
    QVERIFY(data.at("lastResponseAt").get<std::string>().ends_with('Z'));
    QCOMPARE(jsonText(data.at("orders")), uR"({"response":"old","count":1})"_s);
    QCOMPARE(this->phases(), phases);
    QCOMPARE(state->saves(), 1);
}

void tst_SendPipeline::mergeKeepsWritesMadeDuringItsPauses()
{
    // 45 entries: the merge pauses after the 40th.
    Json data = Json::object();
    for (int i = 0; i < 45; ++i)
        data["e" + std::to_string(i)] = {{"response", "old"}};
    state->pluginData = data;

    // The first moment the event loop sees the response keys is the merge's pause.
    bool wrote = false;
    QTimer writer;
    connect(&writer, &QTimer::timeout, this, [&] {
        if (wrote || !state->pluginData.contains("lastResponseAt"))
            return;
        wrote = true;
        QVERIFY(!phases().contains(u"state.merged"_s));
        state->pluginData["late"] = 1;
        state->pluginData["e1"] = {{"count", 9}};
    });
    writer.start(1);
    awaitTask(manager->sendActiveRequest());

    QVERIFY(wrote);
    const Json &merged = state->pluginData;
    QVERIFY(merged.contains("late"));
    QCOMPARE(jsonText(merged.at("late")), u"1"_s);
    QCOMPARE(jsonText(merged.at("e1")), uR"({"count":9})"_s);
    QCOMPARE(jsonText(merged.at("e0")), uR"({"response":"{\"ok\":true}"})"_s);
    QCOMPARE(jsonText(merged.at("e44")), uR"({"response":"{\"ok\":true}"})"_s);
}

void tst_SendPipeline::shutDownDuringASendWritesNoResponse()
{
    useActiveRequestTo(server->url("/slow").toStdString());
    QTimer::singleShot(100ms, manager.get(), [this] { manager->dispose(); });
    try {
        awaitTask(manager->sendActiveRequest());
        QFAIL("the send did not fail");
    } catch (const Failure &failure) {
        QCOMPARE(std::string(failure.what()), "The plugin host has been shut down");
    }
    QVERIFY(!state->loading);
    QVERIFY(!state->pluginData.contains("lastResponseOk"));
    QCOMPARE(state->saves(), 0);
    QCOMPARE(phases(), (QStringList{u"start"_s, u"beforeRequest.done"_s, u"finished"_s}));
}

// Each byte comes well within the wait for the next piece, so only the bound of the whole exchange
// ends the send; the window can send again afterwards.
void tst_SendPipeline::aTricklingResponseEndsAtTheBound()
{
    CannedResponse trickle{200, {}, std::string(100, 't')};
    trickle.trickleEvery = 40ms;
    server->respond("/trickle", trickle);
    const HttpLimits shortBound{1000ms, 1000ms, 200ms};
    setHttpLimits(&shortBound);
    const auto restore = qScopeGuard([] { setHttpLimits(nullptr); });

    useActiveRequestTo(server->url("/trickle").toStdString());
    manager->startActiveRequestSend();
    QTRY_COMPARE(finishedSends(), 1);
    QVERIFY(!state->loading);
    QCOMPARE(state->response.statusCode, std::nullopt);
    QCOMPARE(QString::fromStdString(state->response.body),
             "Error: Exception: Request timed out after 300 seconds.");

    useActiveRequestTo(server->url("/first").toStdString());
    const std::size_t before = server->requests().size();
    manager->startActiveRequestSend();
    QTRY_COMPARE(finishedSends(), 2);
    QCOMPARE(server->requests().size(), before + 1);
    QCOMPARE(state->response.statusCode, std::optional<std::int64_t>(200));
    QCOMPARE(QString::fromStdString(state->response.body), "first");
}

void tst_SendPipeline::sendRequestById_data()
{
    QTest::addColumn<QByteArray>("collections");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("body"); // empty: no request has the id
    QTest::addColumn<QStringList>("paths");

    const QByteArray twoCollections = R"([
        {"id": "c1", "name": "One", "requests": [{"id": "dup", "url": "%first"}]},
        {"id": "c2", "name": "Two", "requests": [{"id": "other", "url": "%first"}],
         "folders": [{"id": "f", "name": "F", "requests": [{"id": "dup", "url": "%second"}],
                      "folders": [{"id": "g", "name": "G", "requests": [{"id": "deep", "url": "%third"}]}]}]},
        {"id": "c3", "name": "Three", "folders": [{"id": "h", "name": "H",
         "folders": [{"id": "i", "name": "I", "requests": [{"id": "deep", "url": "%second"}]}],
         "requests": [{"id": "deep", "url": "%first"}]}]}])";
    QTest::newRow("a folder's request after a top-level one")
        << twoCollections << u"dup"_s << u"after:second"_s << QStringList{u"/second"_s};
    QTest::newRow("sub-folders after their folder's requests")
        << twoCollections << u"deep"_s << u"after:second"_s << QStringList{u"/second"_s};
    QTest::newRow("ids compare exactly")
        << twoCollections << u"DUP"_s << QString() << QStringList();
}

void tst_SendPipeline::sendRequestById()
{
    QFETCH(QByteArray, collections);
    QFETCH(QString, id);
    QFETCH(QString, body);
    QFETCH(QStringList, paths);

    for (const char *path : {"first", "second", "third"})
        collections.replace("%" + QByteArray(path), server->url("/" + std::string(path)).toUtf8());
    state->collections.clear();
    for (const Json &collection : json(collections))
        state->collections.push_back(ApiCollection::fromJson(collection));
    const std::size_t before = server->requests().size();

    const std::optional<ApiResponse> response =
        awaitTask(manager->sendRequestById(id.toStdString()));

    QStringList sentPaths;
    const std::vector<RecordedRequest> requests = server->requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        sentPaths << QString::fromStdString(requests[i].path);
    QCOMPARE(sentPaths, paths);
    QCOMPARE(response.has_value(), !body.isEmpty());
    if (response)
        QCOMPARE(QString::fromStdString(response->body), body);
    QCOMPARE(manager->afterResponseRuns, body.isEmpty() ? 0 : 1);
    // The workspace's own response is not touched.
    QCOMPARE(state->response.statusCode, std::nullopt);
    QVERIFY(!state->pluginData.contains("lastResponseOk"));
    QCOMPARE(state->saves(), 0);
    if (!response)
        QVERIFY(lines.contains(u"No request found for id: "_s + id));
    // The walk is logged once, with how many requests it looked at.
    QCOMPARE(lines.filter(u"requests for id: "_s),
             QStringList{u"Checked 2 root and 4 folder requests for id: "_s + id});
}

void tst_SendPipeline::afterSendCommand_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QString>("command"); // null: none

    QTest::newRow("blank key, payload names one")
        << R"({"afterSendCommand": "  ", "payload": {"responseCommand": " show.it "}})"_ba
        << u"show.it"_s;
    QTest::newRow("empty text hides the next key")
        << R"({"afterSendCommand": "", "postSendCommand": "show.it"})"_ba << QString();
    QTest::newRow("null is skipped")
        << R"({"afterSendCommand": null, "postSendCommand": "show.it", "responseCommand": "x"})"_ba
        << u"show.it"_s;
    QTest::newRow("context before payload")
        << R"({"responseCommand": "top", "payload": {"afterSendCommand": "inner"}})"_ba << u"top"_s;
    QTest::newRow("payload not a map") << R"({"payload": "afterSendCommand"})"_ba << QString();
    QTest::newRow("nothing") << "{}"_ba << QString();
}

void tst_SendPipeline::afterSendCommand()
{
    QFETCH(QByteArray, context);
    QFETCH(QString, command);

    const std::optional<std::string> found =
        SendPipeline::afterSendCommandFromContext(json(context));
    QCOMPARE(found.has_value(), !command.isNull());
    if (found)
        QCOMPARE(QString::fromStdString(*found), command);
}

void tst_SendPipeline::responseCommandContext_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("pluginData");
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("the workspace's response")
        << R"({"statusCode": 201, "headers": {"content-type": "application/json"}, "body": "{}"})"_ba
        << "{}"_ba
        << R"({"payload": {"page": 1}, "uiState": {"a": {"value": "b"}}, "afterSendCommand": "x"})"_ba
        << R"({"payload": {"page": 1, "response": "{}", "statusCode": 201, "headers": {"content-type": "application/json"}},
              "uiState": {"a": {"value": "b"}}, "afterSendCommand": "x",
              "response": {"statusCode": 201, "headers": {"content-type": "application/json"}, "body": "{}"},
              "responseBody": "{}"})"_ba;
    QTest::newRow("no response yet: the stored one")
        << "{}"_ba
        << R"({"lastResponse": {"statusCode": 200, "headers": {}, "body": "kept"}})"_ba
        << R"({"payload": "not a map"})"_ba
        << R"({"payload": {"response": "kept", "statusCode": 200, "headers": {}},
              "response": {"statusCode": 200, "headers": {}, "body": "kept"}, "responseBody": "kept"})"_ba;
    QTest::newRow("no response map: the stored body")
        << "{}"_ba
        << R"({"lastResponse": "broken", "lastResponseBody": "body only"})"_ba
        << "{}"_ba
        << R"({"payload": {"response": "body only", "statusCode": null, "headers": {}},
              "response": {"statusCode": null, "headers": {}, "body": "body only"}, "responseBody": "body only"})"_ba;
}

void tst_SendPipeline::responseCommandContext()
{
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, pluginData);
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, expected);

    state->response = ApiResponse::fromJson(json(response));
    state->pluginData = json(pluginData);
    QCOMPARE(jsonText(manager->sendPipeline().responseCommandContext(json(context))), jsonText(json(expected)));
}

void tst_SendPipeline::deferredNotification()
{
    // An immediate notification replaces a pending deferred one.
    manager->sendPipeline().notifyAppState(true);
    manager->sendPipeline().notifyAppState();
    QTest::qWait(300);
    QCOMPARE(state->notifications(), 1);

    // Without a robot run: after 220 ms.
    manager->sendPipeline().notifyAppState(true);
    QTest::qWait(120);
    QCOMPARE(state->notifications(), 1);
    QTRY_COMPARE(state->notifications(), 2);

    // During a robot run it waits until the run has ended.
    state->pluginData["uiRobotLastRun"] = {{"status", "running"}};
    manager->sendPipeline().notifyAppState(true);
    QTest::qWait(1600); // two rounds of 700 ms
    QCOMPARE(state->notifications(), 2);
    state->pluginData["uiRobotLastRun"] = {{"status", "done"}};
    QTRY_COMPARE_WITH_TIMEOUT(state->notifications(), 3, 2000);
}

QTEST_GUILESS_MAIN(tst_SendPipeline)
#include "tst_send_pipeline.moc"
