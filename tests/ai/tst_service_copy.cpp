#include "ai/AiDeveloperDocs.h"
#include "support/ComposedRenderer.h"
#include "ai/AiGenerationRequests.h"
#include "ai/AiServiceCopy.h"
#include "common/Text.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/UiTargetLookup.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const std::string bearerToken = "eyJhbGciOi.J9payload.sig-Secret";
const std::string typedPassword = "hunter2-typed";
const std::string sessionCookie = "sid=cookie-secret-77";
const std::string queryKey = "K-query-123";
const std::string bodyPassword = "p4ss-in-body";

// How many values of `value` (anywhere inside it) are maps of the given type.
int countOfType(const Json &value, const std::string &type)
{
    int count = 0;
    if (value.is_object()) {
        if (const Json *member = findMember(value, "type"); member && *member == type)
            ++count;
        for (const auto &[key, item] : value.items())
            count += countOfType(item, type);
    } else if (value.is_array()) {
        for (const Json &item : value)
            count += countOfType(item, type);
    }
    return count;
}

std::string textOf(const Json &record, const char *key)
{
    return lenientText(record, key, "<missing>");
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

class tst_ServiceCopy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void credentialsAndLargeResponseReachTheServiceMaskedAndCut();
    void cells_data();
    void cells();
    void credentialNames_data();
    void credentialNames();
    void longTextsAreCutAtACharacter();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
};

void tst_ServiceCopy::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
}

void tst_ServiceCopy::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_ServiceCopy::credentialsAndLargeResponseReachTheServiceMaskedAndCut()
{
    appState->createRequest();
    ApiRequest &request = *appState->activeRequest;
    request.url = "https://api.test/items?api_key=" + queryKey + "&page=2";
    request.headers =
        HeaderMap{{"Authorization", "Bearer " + bearerToken}, {"Accept", "application/json"}};
    request.body = R"({"user":"ann","password":")" + bodyPassword + R"("})";
    appState->pluginData["login"] = Json{{"password", typedPassword}};
    // About 5 MB of body in 50,000 lines.
    std::string body;
    for (int line = 0; body.size() < 5 * 1024 * 1024; ++line)
        body += "line " + std::to_string(line) + " " + std::string(90, 'x') + "\n";
    appState->response = ApiResponse(
        200, HeaderMap{{"Set-Cookie", sessionCookie}, {"Content-Type", "text/plain"}}, body);

    renderer->build(json(R"({"type":"column","id":"root","children":[
        {"type":"input","id":"urlInput","label":"URL","bind":"activeRequest.url"},
        {"type":"headersEditor"},{"type":"bodyEditor"},{"type":"responseViewer"},
        {"type":"input","id":"loginSecretField","label":"Password","bind":"pluginData.login.password"}]})"));

    const Json local = renderer->currentUiContextForAi();
    const std::string localText = dumpJson(local);
    const Json found =
        renderer->targetLookup().findUiTargetCandidates("Header Authorization value");
    // The local inventory holds everything as it is.
    for (const std::string &secret :
         {bearerToken, typedPassword, sessionCookie, queryKey, bodyPassword})
        QVERIFY2(contains(localText, secret), secret.c_str());
    QVERIFY(localText.size() > 5 * 1024 * 1024);
    QVERIFY(countOfType(local.at("targetRegistry"), "responseBodyLine") > 1000);
    QVERIFY2(contains(dumpJson(found), bearerToken), "the candidates hold the header cell");

    AiBuildRequest build;
    build.name = "Probe";
    build.placementId = "rightPanel";
    build.userRequest = "Header Authorization value";
    build.developerDocs = AiDeveloperDocs::relevantDeveloperDocsForAi(build.userRequest);
    build.targetCandidates = found;
    build.uiContext = local;
    const Json user = AiGenerationRequests::buildUserJson(build);
    const std::string sent = dumpJson(user);

    for (const std::string &secret :
         {bearerToken, typedPassword, sessionCookie, queryKey, bodyPassword})
        QVERIFY2(!contains(sent, secret), secret.c_str());
    QVERIFY2(sent.size() < 512 * 1024, std::to_string(sent.size()).c_str());
    const Json &registry = user.at("currentUiContext").at("targetRegistry");
    QCOMPARE(countOfType(registry, "responseBodyLine"), int(AiServiceCopy::responseLineLimit));
    QVERIFY(registry.contains("response.body.line.20"));
    QVERIFY(!registry.contains("response.body.line.21"));

    // What is no credential stays, so the model can still aim at the cells.
    const Json &authorization = registry.at("kvTable.Header_Authorization.value");
    QCOMPARE(textOf(authorization, "value"), std::string("[REDACTED]"));
    QCOMPARE(textOf(registry.at("kvTable.Header_Authorization.key"), "value"),
             std::string("Authorization"));
    QCOMPARE(textOf(registry.at("kvTable.Header_Accept.value"), "value"),
             std::string("application/json"));
    QCOMPARE(textOf(registry.at("loginSecretField"), "value"), std::string("[REDACTED]"));
    QCOMPARE(textOf(registry.at("kvTable.Field_user.value"), "value"), std::string("ann"));
    const std::string maskedBody = R"({"user":"ann","password":"[REDACTED]"})";
    QCOMPARE(textOf(registry.at("bodyEditor"), "value"), maskedBody);
    QCOMPARE(textOf(registry.at("urlInput"), "value"),
             std::string("https://api.test/items?api_key=[REDACTED]&page=2"));
    const std::string headerLines = registry.at("response.headers").at("value").get<std::string>();
    QCOMPARE(headerLines, std::string("Set-Cookie: [REDACTED]\nContent-Type: text/plain"));
    const std::string shownBody = registry.at("response.body").at("value").get<std::string>();
    QVERIFY(shownBody.starts_with(body.substr(0, 100)));
    QVERIFY(shownBody.size() < AiServiceCopy::textLimit + 100);
    QVERIFY(contains(shownBody, "[truncated, " + std::to_string(body.size()) + " bytes]"));

    const Json &sentCandidates = user.at("targetCandidates");
    QVERIFY(!sentCandidates.empty() &&
            sentCandidates.size() <= AiGenerationRequests::buildCandidateCount);

    // The local inventory is unchanged by the copy.
    QCOMPARE(dumpJson(local), localText);
}

void tst_ServiceCopy::cells_data()
{
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("header value cell named by its key")
        << R"({"type":"keyValueCell","id":"kvTable.Header_X-Api-Key.value","label":"Header Value","key":"X-Api-Key","value":"k1"})"_ba
        << R"({"type":"keyValueCell","id":"kvTable.Header_X-Api-Key.value","label":"Header Value","key":"X-Api-Key","value":"[REDACTED]"})"_ba;
    QTest::newRow("key cell keeps the header name")
        << R"({"type":"keyValueCell","id":"kvTable.Header_Cookie.key","label":"Header Key","value":"Cookie"})"_ba
        << R"({"type":"keyValueCell","id":"kvTable.Header_Cookie.key","label":"Header Key","value":"Cookie"})"_ba;
    QTest::newRow("value cell named by its id")
        << R"({"type":"keyValueCell","id":"kvTable.Field_client_secret.value","label":"Field Value","value":"s"})"_ba
        << R"({"type":"keyValueCell","id":"kvTable.Field_client_secret.value","label":"Field Value","value":"[REDACTED]"})"_ba;
    QTest::newRow("body texts lose their credential members")
        << R"({"type":"bodyEditor","value":"{\"token\":\"abc\",\"n\":1}","body":"password: 'y'"})"_ba
        << R"({"type":"bodyEditor","value":"{\"token\":\"[REDACTED]\",\"n\":1}","body":"password: '[REDACTED]'"})"_ba;
    QTest::newRow("body field cell")
        << R"({"type":"keyValueCell","key":"client_secret","value":"s"})"_ba
        << R"({"type":"keyValueCell","key":"client_secret","value":"[REDACTED]"})"_ba;
    QTest::newRow("input named by its label, text too")
        << R"({"type":"input","label":"API token","value":"t","text":"t"})"_ba
        << R"({"type":"input","label":"API token","value":"[REDACTED]","text":"[REDACTED]"})"_ba;
    QTest::newRow("input named by its bind")
        << R"({"type":"textarea","bind":"pluginData.auth.accessToken","value":"t"})"_ba
        << R"({"type":"textarea","bind":"pluginData.auth.accessToken","value":"[REDACTED]"})"_ba;
    QTest::newRow("obscured input whatever its name")
        << R"({"type":"input","id":"pin","obscureText":true,"value":"1234"})"_ba
        << R"({"type":"input","id":"pin","obscureText":true,"value":"[REDACTED]"})"_ba;
    QTest::newRow("the builder's key field")
        << R"({"type":"input","id":"pluginBuilder.openAiApiKey","label":"OpenAI","value":"sk-x"})"_ba
        << R"({"type":"input","id":"pluginBuilder.openAiApiKey","label":"OpenAI","value":"[REDACTED]"})"_ba;
    QTest::newRow("an empty value shows it is empty")
        << R"({"type":"input","label":"Password","value":""})"_ba
        << R"({"type":"input","label":"Password","value":""})"_ba;
    QTest::newRow("a button's text is no secret")
        << R"({"type":"button","id":"clearToken","text":"Clear token"})"_ba
        << R"({"type":"button","id":"clearToken","text":"Clear token"})"_ba;
    QTest::newRow("payload rows")
        << R"({"payload":{"rows":[{"key":"Authorization","value":"Basic abc"},{"key":"Accept","value":"text/html"}]}})"_ba
        << R"({"payload":{"rows":[{"key":"Authorization","value":"[REDACTED]"},{"key":"Accept","value":"text/html"}]}})"_ba;
    QTest::newRow("header maps")
        << R"({"headers":{"Proxy-Authorization":"p","set-cookie":"c","X-Trace":"1"}})"_ba
        << R"({"headers":{"Proxy-Authorization":"[REDACTED]","set-cookie":"[REDACTED]","X-Trace":"1"}})"_ba;
    QTest::newRow("bearer tokens anywhere")
        << R"({"type":"text","value":"sent Authorization: Bearer abc.def and BEARER xyz"})"_ba
        << R"({"type":"text","value":"sent Authorization: Bearer [REDACTED] and Bearer [REDACTED]"})"_ba;
    QTest::newRow("secret query values in urls")
        << R"({"type":"request","url":"https://h.test/?token=t1&q=2"})"_ba
        << R"({"type":"request","url":"https://h.test/?token=[REDACTED]&q=2"})"_ba;
}

void tst_ServiceCopy::cells()
{
    QFETCH(QByteArray, cell);
    QFETCH(QByteArray, expected);
    QCOMPARE(jsonText(AiServiceCopy::of(json(cell))), jsonText(json(expected)));
}

void tst_ServiceCopy::credentialNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("credential");
    for (const char *name :
         {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", "X-Auth-Token",
          "client_secret", "Password", "passwd", "X-API-Key", "api_key", "openAiApiKey"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    for (const char *name : {"Accept", "Header Key", "Header Value", "monkey", "Content-Type", ""})
        QTest::newRow(*name ? name : "empty") << QString::fromLatin1(name) << false;
}

void tst_ServiceCopy::credentialNames()
{
    QFETCH(QString, name);
    QFETCH(bool, credential);
    QCOMPARE(AiServiceCopy::namesCredential(name.toStdString()), credential);
}

void tst_ServiceCopy::longTextsAreCutAtACharacter()
{
    // Two-byte characters, so the limit falls inside one.
    std::string text;
    while (text.size() <= AiServiceCopy::textLimit + 10)
        text += "é";
    text = "x" + text;
    const std::string cut = AiServiceCopy::of(Json(text)).get<std::string>();
    const std::string kept = cut.substr(0, cut.find("... [truncated, "));
    QVERIFY(kept.size() <= AiServiceCopy::textLimit);
    QVERIFY(text.starts_with(kept));
    QVERIFY(isValidUtf8(cut));
    QVERIFY(cut.ends_with("... [truncated, " + std::to_string(text.size()) + " bytes]"));
    const std::string shortText(AiServiceCopy::textLimit, 'y');
    QCOMPARE(AiServiceCopy::of(Json(shortText)).get<std::string>(), shortText);
}

QTEST_GUILESS_MAIN(tst_ServiceCopy)
#include "tst_service_copy.moc"
