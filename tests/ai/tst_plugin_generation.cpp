/*
 * Runs the plugin build and repair calls against a local fake service and checks both directions:
 * the HTTP request that leaves and the source or error that comes back. Fixture functions plant a
 * known key and a known user credential in the UI context, so a text search of the sent body shows
 * whether either got through the masking. Each test queues a reply first, then awaits the call,
 * then reads the one recorded request. The fake server and the service settings are rebuilt before
 * every test and data row, so request counts start from zero.
 */
#include "ai/AiDeveloperDocs.h"
#include "ai/AiGenerationRequests.h"
#include "ai/AiPluginGeneration.h"
#include "ai/AiPluginValidationTools.h"
#include "ai/OpenAiClient.h"
#include "support/AwaitTask.h"
#include "support/FakeAiServer.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The same value is passed as the caller's key and planted in the UI context and the candidate
// list. It may appear in the Authorization header alone, so any other hit in the request is a
// leak.
constexpr const char *kKey = "sk-build-7c6b5a4d3e2f";
constexpr const char *kUserSecret = "user-bearer-5e4d3c";
constexpr const char *kDocsAddress = "https://docs.test/plugins";

// A UI context as the renderer gives it, holding the builder's key field with the key typed in
// and a request header with the user's own credential.
Json uiContext()
{
    Json context = json(R"({"targetingContract":{"neverGuess":true},
        "canonicalPlacements":{"left/sidebar/plugins":"pluginList"},
        "placements":["mainPanel","rightPanel"],
        "nodes":[{"type":"input","id":"pluginBuilder.openAiApiKey","label":"Key","value":"KEY"}],
        "actions":[],
        "targetRegistry":{
            "core.request.url":{"targetId":"core.request.url","bind":"activeRequest.url","value":"https://api.test/"},
            "kvTable.Header_Authorization.value":{"type":"keyValueCell","key":"Authorization","label":"Header Value","value":"Bearer SECRET"},
            "pluginBuilder.openAiApiKey":{"type":"input","id":"pluginBuilder.openAiApiKey","label":"Key","value":"KEY"}},
        "targetsByRole":{},"builtInUiActions":[],"warnings":[]})");
    // A raw string literal cannot splice in constants, so the placeholders are swapped in the
    // dumped text, which is then parsed again. The search is case-sensitive: KEY matches the two
    // planted values but not the "Key" labels or the openAiApiKey ids.
    std::string text = dumpJson(context);
    // Each pass searches from the start, so the loop ends only because the replacement does not
    // itself contain the placeholder. A new test key containing KEY in capitals would loop
    // forever; the same holds for SECRET below.
    for (std::size_t at; (at = text.find("KEY")) != std::string::npos;)
        text.replace(at, 3, kKey);
    for (std::size_t at; (at = text.find("SECRET")) != std::string::npos;)
        text.replace(at, 6, kUserSecret);
    return parseJson(text);
}

Json candidates(int count)
{
    // Scores fall from 500 by one per entry, so the list is already in rank order. Index 1 is then
    // overwritten with the key field, which keeps it inside the part that survives when the list
    // is cut to five or ten. Callers should pass a count of at least 2.
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"targetId", "t" + std::to_string(i)}, {"score", 500 - i}});
    // The key field scores too.
    list[1] = Json{{"targetId", "pluginBuilder.openAiApiKey"}, {"id", "pluginBuilder.openAiApiKey"},
                   {"type", "input"}, {"value", kKey}};
    return list;
}

// Returns the keys in iteration order, and QStringList equality depends on order. Comparisons made
// with it therefore pin the order of the keys in the document as well as their names, with no
// extra or missing key allowed.
QStringList keysOf(const Json &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.items())
        keys << QString::fromStdString(key);
    return keys;
}

// Reads app.placementId on purpose: the tests expect the returned source to hold the literal
// placement, app.where = "rightPanel", in its place.
const std::string generatedModule =
    "module.exports = {\n  manifest: { id: \"echo\", name: \"Echo\" },\n"
    "  transformApp(app) { app.where = app.placementId; return app; },\n"
    "  commands: {}\n};";

// The instructions carry leading spaces and a trailing newline so the test can tell that they
// arrive untrimmed. Eight candidates are more than the five a build request sends.
AiBuildRequest buildRequest()
{
    return AiPluginGeneration::buildRequest("Echo", "rightPanel",
                                            "put the url into the body and send it",
                                            "  Be brief.\n", uiContext(), candidates(8));
}

// Fills every optional input: an error, a reported issue and a one-entry console. Twelve
// candidates are more than the ten a repair request sends.
AiRepairRequest repairRequest()
{
    return AiPluginGeneration::repairRequest(
        "Echo", "rightPanel", "put the url into the body and send it",
        json(R"({"message":"transformApp threw","command":"echo.run"})"), generatedModule,
        "the button does nothing", json(R"([{"source":"pluginInstall","message":"ok"}])"),
        uiContext(), candidates(12));
}

} // namespace

// Qt Test calls init and cleanup around each test function and each row of failures_data, so no
// test sees another's requests or replies.
class tst_PluginGeneration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void buildRequestGoesOutWhole();
    void repairRequestGoesOutWhole();
    void repairWithoutIssueOrConsole();
    void failures_data();
    void failures();

private:
    // The one request the service received: checks the key is in its Authorization header and
    // nowhere else (nor the user's credential), and gives its body.
    void takeOnlyRequestBody(Json &body);

    // Has to be running before its base URL is copied into the service settings, which is why init
    // creates it first.
    std::unique_ptr<FakeAiServer> server;
    // Registered by address through setOpenAiService, so it is a member that outlives each call
    // and is unregistered in cleanup before the server goes.
    OpenAiService service;
};

void tst_PluginGeneration::init()
{
    server = std::make_unique<FakeAiServer>();
    // Starts from default settings each time, so that a value changed for one test cannot carry
    // over to the next.
    service = OpenAiService{};
    service.baseUrl = server->baseUrl();
    service.responsesAttempt = 2s;
    // Replaces the wait with a coroutine that finishes at once, so a pause made through this hook
    // adds no time to the tests.
    service.pause = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    setOpenAiService(&service);
}

void tst_PluginGeneration::cleanup()
{
    // Unregister first, so that nothing still points to settings whose base URL names a server
    // that no longer exists.
    setOpenAiService(nullptr);
    server.reset();
}

// The body comes back through a reference because QCOMPARE and QVERIFY leave the function with a
// plain return, which needs a void result. That return ends only this helper, so callers must test
// currentTestFailed() before they use the body, which is still null after a failure.
void tst_PluginGeneration::takeOnlyRequestBody(Json &body)
{
    const std::vector<FakeAiRequest> requests = server->requests();
    QCOMPARE(requests.size(), std::size_t(1));
    const FakeAiRequest &request = requests.front();
    QCOMPARE(request.method, std::string("POST"));
    QCOMPARE(request.path, std::string(OpenAiClient::responsesPath));
    QCOMPARE(request.header("Authorization"), "Bearer "s + kKey);
    for (const auto &[name, value] : request.headers) {
        // HTTP header names are case-insensitive, so the one allowed header is skipped whatever
        // case it was sent in.
        if (QString::fromStdString(name).compare(u"Authorization"_s, Qt::CaseInsensitive) != 0)
            QVERIFY2(value.find(kKey) == std::string::npos, name.c_str());
    }
    // Searches the raw text before parsing, so a leak is found at any depth, including inside the
    // user message, which is itself JSON in a string.
    QVERIFY(request.body.find(kKey) == std::string::npos);
    QVERIFY(request.body.find(kUserSecret) == std::string::npos);
    body = parseJson(request.body);
}

void tst_PluginGeneration::buildRequestGoesOutWhole()
{
    // The reply wraps the module in a Markdown fence, so the checks on the returned source show
    // that the fence is stripped.
    server->reply(FakeAiReply::responsesMessage("```javascript\n" + generatedModule + "\n```"));
    const AiBuildRequest request = buildRequest();
    const std::string source =
        awaitTask(AiPluginGeneration::buildPluginSourceWithAi(kKey, request, kDocsAddress));
    // Cleaned: no fence, the placement written in.
    QVERIFY2(source.starts_with("module.exports = {"), source.c_str());
    QVERIFY(source.find("app.where = \"rightPanel\";") != std::string::npos);
    QVERIFY(source.find("```") == std::string::npos);

    Json body;
    takeOnlyRequestBody(body);
    if (QTest::currentTestFailed())
        return;
    // Exactly these two keys in this order; any added request option makes the test fail.
    QCOMPARE(keysOf(body), (QStringList{u"model"_s, u"input"_s}));
    QCOMPARE(body.at("model").get<std::string>(), std::string(AiGenerationRequests::model));
    const Json &input = body.at("input");
    QCOMPARE(input.size(), std::size_t(2));
    QCOMPARE(input[0].at("role").get<std::string>(), std::string("system"));
    QCOMPARE(input[0].at("content").get<std::string>(),
             AiGenerationRequests::buildSystemText(kDocsAddress, "  Be brief.\n",
                                                   request.developerDocs));
    QCOMPARE(input[1].at("role").get<std::string>(), std::string("user"));

    // The message content is a JSON document stored as a string, hence the second parse.
    const Json user = parseJson(input[1].at("content").get<std::string>());
    QCOMPARE(keysOf(user), (QStringList{u"task"_s, u"name"_s, u"placementId"_s, u"userRequest"_s,
                                        u"editableBuildInstructions"_s,
                                        u"inferredValidationContract"_s,
                                        u"relevantDeveloperDocs"_s, u"targetCandidates"_s,
                                        u"currentUiContext"_s, u"runtimeContract"_s,
                                        u"outputContract"_s}));
    QCOMPARE(user.at("userRequest").get<std::string>(),
             std::string("put the url into the body and send it"));
    QCOMPARE(user.at("editableBuildInstructions").get<std::string>(), std::string("  Be brief.\n"));
    // The contract is inferred against the live registry: the url field by its bind.
    const Json contract = user.at("inferredValidationContract");
    QCOMPARE(jsonText(contract),
             jsonText(AiPluginValidationTools::inferContract(
                 "put the url into the body and send it", uiContext().at("targetRegistry"))));
    QCOMPARE(contract.at("currentTargets").at("sourceTargetId").get<std::string>(),
             std::string("core.request.url"));
    QCOMPARE(jsonText(user.at("relevantDeveloperDocs")),
             jsonText(AiDeveloperDocs::relevantDeveloperDocsForAi(
                 "put the url into the body and send it")));
    // Eight candidates went in and five come out. The key field at index 1 is kept as an entry,
    // with only its value masked.
    QCOMPARE(user.at("targetCandidates").size(), std::size_t(5));
    QCOMPARE(user.at("targetCandidates")[1].at("value").get<std::string>(), std::string("[REDACTED]"));
    // The whole context goes, masked.
    const Json &context = user.at("currentUiContext");
    QCOMPARE(keysOf(context), keysOf(uiContext()));
    const Json &registry = context.at("targetRegistry");
    QCOMPARE(registry.at("pluginBuilder.openAiApiKey").at("value").get<std::string>(),
             std::string("[REDACTED]"));
    QCOMPARE(registry.at("kvTable.Header_Authorization.value").at("value").get<std::string>(),
             std::string("[REDACTED]"));
    // An ordinary value stays readable, so masking is selective and does not blank the whole
    // registry.
    QCOMPARE(registry.at("core.request.url").at("value").get<std::string>(),
             std::string("https://api.test/"));
    // And the whole document is what the request half composes.
    QCOMPARE(jsonText(user), jsonText(AiGenerationRequests::buildUserJson(request)));
}

void tst_PluginGeneration::repairRequestGoesOutWhole()
{
    server->reply(FakeAiReply::responsesOutputText(generatedModule));
    const AiRepairRequest request = repairRequest();
    const std::string source =
        awaitTask(AiPluginGeneration::repairPluginSourceWithAi(kKey, request, kDocsAddress));
    QVERIFY(source.find("app.where = \"rightPanel\";") != std::string::npos);

    Json body;
    takeOnlyRequestBody(body);
    if (QTest::currentTestFailed())
        return;
    const Json &input = body.at("input");
    QCOMPARE(input[0].at("content").get<std::string>(),
             AiGenerationRequests::repairSystemText(kDocsAddress, request.developerDocs));
    const Json user = parseJson(input[1].at("content").get<std::string>());
    QCOMPARE(keysOf(user),
             (QStringList{u"task"_s, u"name"_s, u"originalPrompt"_s, u"placementId"_s,
                          u"currentUiContext"_s, u"runtimeContract"_s, u"runtimeError"_s,
                          u"inferredValidationContract"_s, u"relevantDeveloperDocs"_s,
                          u"userReportedIssue"_s, u"aiPluginConsole"_s, u"currentSource"_s,
                          u"repairRules"_s}));
    const Json &context = user.at("currentUiContext");
    // Unlike a build, a repair sends only these three parts of the context. The registry is left
    // out here, yet the contract checked below is still inferred from it.
    QCOMPARE(keysOf(context),
             (QStringList{u"targetCandidates"_s, u"placements"_s, u"canonicalPlacements"_s}));
    QCOMPARE(context.at("targetCandidates").size(), std::size_t(10));
    QCOMPARE(context.at("targetCandidates")[1].at("value").get<std::string>(), std::string("[REDACTED]"));
    QCOMPARE(jsonText(user.at("runtimeError")),
             u"{\"message\":\"transformApp threw\",\"command\":\"echo.run\"}"_s);
    QCOMPARE(user.at("userReportedIssue").get<std::string>(), std::string("the button does nothing"));
    QCOMPARE(user.at("aiPluginConsole").size(), std::size_t(1));
    QCOMPARE(user.at("currentSource").get<std::string>(), generatedModule);
    // The docs fit the prompt, the issue, the error and the source together; the contract the
    // prompt alone.
    QCOMPARE(jsonText(user.at("relevantDeveloperDocs")),
             jsonText(AiDeveloperDocs::relevantDeveloperDocsForAi(
                 "put the url into the body and send it\nthe button does nothing\n"
                 "transformApp threw\n" + generatedModule)));
    QCOMPARE(jsonText(user.at("inferredValidationContract")),
             jsonText(AiPluginValidationTools::inferContract(
                 "put the url into the body and send it", uiContext().at("targetRegistry"))));
    QCOMPARE(jsonText(user), jsonText(AiGenerationRequests::repairUserJson(request)));
}

// Covers the absent inputs: an error object with no message, no issue, a null console, and an
// empty context and candidate list.
void tst_PluginGeneration::repairWithoutIssueOrConsole()
{
    server->reply(FakeAiReply::responsesOutputText(generatedModule));
    const AiRepairRequest request = AiPluginGeneration::repairRequest(
        "Echo", "footer", "add a footer", Json::object(), "module.exports = {};", std::nullopt,
        Json(), Json::object(), Json::array());
    awaitTask(AiPluginGeneration::repairPluginSourceWithAi(kKey, request, kDocsAddress));
    Json body;
    takeOnlyRequestBody(body);
    if (QTest::currentTestFailed())
        return;
    const Json user = parseJson(body.at("input")[1].at("content").get<std::string>());
    // A missing issue is sent as an explicit null, while a null console becomes an empty array.
    QVERIFY(user.at("userReportedIssue").is_null());
    QCOMPARE(jsonText(user.at("aiPluginConsole")), u"[]"_s);
    // Absent parts add no blank line to the text the docs are chosen by: with no issue and no
    // error message, the prompt and the source are joined by a single newline.
    QCOMPARE(jsonText(user.at("relevantDeveloperDocs")),
             jsonText(AiDeveloperDocs::relevantDeveloperDocsForAi(
                 "add a footer\nmodule.exports = {};")));
}

void tst_PluginGeneration::failures_data()
{
    QTest::addColumn<bool>("repair");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    // The failure message, or its start when it ends in "*".
    QTest::addColumn<QString>("message");

    const QString errorBody =
        uR"({"error":{"message":"The server had an error","type":"server_error","code":null}})"_s;
    QTest::newRow("build, HTTP 500") << false << 500 << errorBody
                                     << u"OpenAI plugin build failed: HTTP 500 | The server had an error*"_s;
    QTest::newRow("repair, HTTP 500") << true << 500 << errorBody
                                      << u"OpenAI plugin repair failed: HTTP 500 | The server had an error*"_s;
    // Whitespace alone counts as empty, as does a reply with no output items in the next row. Text
    // that is present but is not a module gets the "invalid" message instead.
    QTest::newRow("build, empty answer") << false << 200 << uR"({"output_text":"  "})"_s
                                         << u"OpenAI returned empty plugin source."_s;
    QTest::newRow("repair, empty answer") << true << 200 << uR"({"output":[]})"_s
                                          << u"OpenAI returned empty repaired plugin source."_s;
    QTest::newRow("build, prose only") << false << 200 << uR"({"output_text":"Sorry, I cannot."})"_s
                                       << u"OpenAI returned invalid plugin source."_s;
    QTest::newRow("repair, prose only") << true << 200 << uR"({"output_text":"No."})"_s
                                        << u"OpenAI returned invalid repaired plugin source."_s;
    // A lone "*" leaves an empty prefix, so any wording passes as long as the call fails with a
    // message.
    QTest::newRow("body that is not JSON") << false << 200 << u"{not json"_s << u"*"_s;
}

void tst_PluginGeneration::failures()
{
    QFETCH(bool, repair);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, message);
    FakeAiReply reply;
    reply.status = status;
    reply.body = body.toStdString();
    server->reply(reply);

    std::string failure;
    try {
        if (repair)
            awaitTask(AiPluginGeneration::repairPluginSourceWithAi(kKey, repairRequest(), kDocsAddress));
        else
            awaitTask(AiPluginGeneration::buildPluginSourceWithAi(kKey, buildRequest(), kDocsAddress));
    } catch (const std::exception &error) {
        failure = error.what();
    }
    // The string stays empty when the call returns normally, so this check is what catches a
    // missing exception.
    QVERIFY(!failure.empty());
    if (message.endsWith(u'*'))
        QVERIFY2(QString::fromStdString(failure).startsWith(message.chopped(1)), failure.c_str());
    else
        QCOMPARE(QString::fromStdString(failure), message);
    // One request even after HTTP 500: these calls report the failure and do not try again.
    QCOMPARE(server->requests().size(), std::size_t(1));
}

// Gives the tests a QCoreApplication, so they run without a display. The .moc include below is
// needed because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_PluginGeneration)
#include "tst_plugin_generation.moc"
