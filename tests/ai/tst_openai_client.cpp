#include "ai/OpenAiAudioTranscription.h"
#include "ai/OpenAiClient.h"
#include "ai/OpenAiCredentialStore.h"
#include "ai/OpenAiFailures.h"
#include "ai/OpenAiServiceAddress.h"
#include "common/DebugLog.h"
#include "support/AwaitTask.h"
#include "support/FakeAiServer.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"
#include "support/MemorySecretStore.h"
#include "workspace/AppState.h"

#include <QDateTime>
#include <QLocale>
#include <QTcpServer>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

constexpr const char *kKey = "sk-test-9f8e7d6c5b4a";
constexpr std::int64_t kNowMicros = 1'700'000'000'000'000;

// An HTTP date `seconds` after the fake clock's time.
std::string httpDateIn(int seconds)
{
    const QDateTime at =
        QDateTime::fromMSecsSinceEpoch(kNowMicros / 1000 + seconds * 1000, Qt::UTC);
    return QLocale::c().toString(at, u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s).toStdString();
}

FakeAiReply rateLimited(std::vector<std::pair<std::string, std::string>> headers)
{
    FakeAiReply reply = FakeAiReply::error(429, "Rate limit reached for requests", "requests",
                                           "rate_limit_exceeded");
    reply.headers = std::move(headers);
    return reply;
}

FakeAiReply stalled()
{
    FakeAiReply reply = FakeAiReply::responsesOutputText("late");
    reply.stallBeforeHead = 2s;
    return reply;
}

struct ResponsesCase
{
    std::vector<FakeAiReply> replies;
    // The pauses between the attempts, in milliseconds.
    std::vector<long long> waits;
    // The status handed back, or 0 when the call fails with `failure`.
    int status = 0;
    std::string failure;
    // The failure message of the answer (empty: not checked).
    std::string message;
};

} // namespace

Q_DECLARE_METATYPE(ResponsesCase)

class tst_OpenAiClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void responsesCall_data();
    void responsesCall();
    void refusedConnectionFailsAtOnce();
    void serviceAddress_data();
    void serviceAddress();
    void keyStoreAndLookup();
    void transcription();
    void transcriptionFailures_data();
    void transcriptionFailures();

private:
    // The Responses call against the fake server, pauses recorded instead of slept.
    QCoro::Task<OpenAiResponse> post(Json payload)
    {
        return OpenAiClient::postOpenAiResponsesWithRetry(kKey, std::move(payload), service);
    }
    // Nothing the program logged names the key.
    void verifyKeyNotLogged()
    {
        for (const std::string &line : log)
            QVERIFY2(line.find(kKey) == std::string::npos, line.c_str());
    }

    std::unique_ptr<FakeAiServer> server;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<MemorySecretStore> secrets;
    OpenAiService service;
    std::vector<long long> waits;
    std::vector<std::string> log;
};

void tst_OpenAiClient::init()
{
    server = std::make_unique<FakeAiServer>();
    clock = std::make_unique<FakeClock>(kNowMicros);
    secrets = std::make_unique<MemorySecretStore>();
    waits.clear();
    log.clear();
    service = OpenAiService{};
    service.baseUrl = server->baseUrl();
    service.responsesAttempt = 300ms;
    service.transcriptionHead = 300ms;
    service.transcriptionBodyPiece = 300ms;
    service.pause = [this](std::chrono::milliseconds wait) -> QCoro::Task<> {
        waits.push_back(wait.count());
        co_return;
    };
    setOpenAiService(&service);
    setLogRedactor({});
    setLogSink([this](const std::string &line) { log.push_back(line); });
}

void tst_OpenAiClient::cleanup()
{
    setLogSink(nullptr);
    setLogRedactor(nullptr);
    setOpenAiService(nullptr);
    secrets.reset();
    server.reset();
    clock.reset();
}

void tst_OpenAiClient::responsesCall_data()
{
    QTest::addColumn<ResponsesCase>("spec");
    const std::string timeout = OpenAiClient::timeoutMessage;
    const std::string html = "<html>" + std::string(1987, 'x') + "</html>";

    QTest::newRow("a message beside a reasoning item is the answer")
        << ResponsesCase{{FakeAiReply::responsesMessage("done")}, {}, 200, {}, {}};
    QTest::newRow("a top-level output_text is the answer")
        << ResponsesCase{{FakeAiReply::responsesOutputText("done")}, {}, 200, {}, {}};
    QTest::newRow("retry-after 120 waits 20 s") << ResponsesCase{
        {rateLimited({{"retry-after", "120"}}), FakeAiReply::responsesMessage("ok")},
        {20000},
        200,
        {},
        {}};
    QTest::newRow("retry-after 0, then none: 1 s and 3 s; the third 429 is the answer")
        << ResponsesCase{{rateLimited({{"Retry-After", "0"}}), rateLimited({}), rateLimited({})},
                         {1000, 3000},
                         429,
                         {},
                         "OpenAI plugin build failed: HTTP 429 | Rate limit reached for requests | "
                         "type=requests | code=rate_limit_exceeded | " +
                             std::string(OpenAiFailures::rateLimitHint)};
    QTest::newRow("an HTTP date 7 s ahead waits 7 s") << ResponsesCase{
        {rateLimited({{"retry-after", httpDateIn(7)}}), FakeAiReply::transcript("")},
        {7000},
        200,
        {},
        {}};
    QTest::newRow(
        "an HTTP date far ahead waits 20 s; one in the past gives the 3 s after attempt 1")
        << ResponsesCase{{rateLimited({{"retry-after", httpDateIn(90)}}),
                          rateLimited({{"retry-after", httpDateIn(-5)}}),
                          FakeAiReply::transcript("")},
                         {20000, 3000},
                         200,
                         {},
                         {}};
    QTest::newRow("the first rate-limit header present decides, even when it reads as nothing")
        << ResponsesCase{{rateLimited({{"x-ratelimit-reset-requests", "junk"},
                                       {"x-ratelimit-reset-tokens", "9"}}),
                          rateLimited({{"x-ratelimit-reset-tokens", "2"}}),
                          FakeAiReply::transcript("")},
                         {1000, 2000},
                         200,
                         {},
                         {}};
    QTest::newRow("a quota 429 is never retried") << ResponsesCase{
        {FakeAiReply::error(429, "You exceeded your current quota.", "insufficient_quota",
                            "insufficient_quota")},
        {},
        429,
        {},
        "OpenAI plugin build failed: HTTP 429 | You exceeded your current quota. | "
        "type=insufficient_quota | code=insufficient_quota | " +
            std::string(OpenAiFailures::quotaHint)};
    QTest::newRow("three time-outs give the time-out message after 1 s and 3 s")
        << ResponsesCase{{stalled(), stalled(), stalled()}, {1000, 3000}, 0, timeout, {}};
    QTest::newRow("one time-out, then a 200")
        << ResponsesCase{{stalled(), FakeAiReply::responsesMessage("ok")}, {1000}, 200, {}, {}};
    FakeAiReply trickle = FakeAiReply::responsesOutputText("a slow answer that never ends in time");
    trickle.trickleEvery = 40ms;
    QTest::newRow("headers, then a body trickling past the limit, is a time-out")
        << ResponsesCase{{trickle, FakeAiReply::responsesMessage("ok")}, {1000}, 200, {}, {}};
    QTest::newRow("a 500 HTML page is cut after 500 characters")
        << ResponsesCase{{FakeAiReply{500, {{"Content-Type", "text/html"}}, html}},
                         {},
                         500,
                         {},
                         "OpenAI plugin build failed: HTTP 500 | " + html.substr(0, 500) + "..."};
    QTest::newRow("a 401 with a message does not repeat the body; a null code is absent")
        << ResponsesCase{{FakeAiReply::error(401, "Incorrect API key provided.",
                                             "invalid_request_error", "null")},
                         {},
                         401,
                         {},
                         "OpenAI plugin build failed: HTTP 401 | Incorrect API key provided. | "
                         "type=invalid_request_error"};
    QTest::newRow("a 400 with a null code") << ResponsesCase{
        {FakeAiReply::error(400, "Unknown parameter: 'x'.", "invalid_request_error", "null")},
        {},
        400,
        {},
        "OpenAI plugin build failed: HTTP 400 | Unknown parameter: 'x'. | "
        "type=invalid_request_error"};
    QTest::newRow("a redirect is not followed: its status is the answer")
        << ResponsesCase{{FakeAiReply{302, {{"Location", "/v1/elsewhere"}}, ""}},
                         {},
                         302,
                         {},
                         "OpenAI plugin build failed: HTTP 302"};
    FakeAiReply closed = FakeAiReply::responsesOutputText("cut");
    closed.closeAfterHead = true;
    QTest::newRow("a closed connection ends the call at once")
        << ResponsesCase{{closed, FakeAiReply::responsesMessage("never asked")}, {}, 0, "*", {}};
}

void tst_OpenAiClient::responsesCall()
{
    QFETCH(ResponsesCase, spec);
    for (const FakeAiReply &reply : spec.replies)
        server->reply(reply);
    const Json payload = {{"model", "gpt-test"}, {"input", "build a plugin"}};

    std::optional<OpenAiResponse> response;
    std::string failure;
    try {
        response = awaitTask(post(payload));
    } catch (const std::exception &error) {
        failure = error.what();
    }

    if (spec.status == 0) {
        QVERIFY(!response);
        if (spec.failure != "*")
            QCOMPARE(QString::fromStdString(failure), QString::fromStdString(spec.failure));
        else
            QVERIFY(!failure.empty() && failure != OpenAiClient::timeoutMessage);
    } else {
        QVERIFY2(response, failure.c_str());
        QCOMPARE(response->statusCode, spec.status);
        if (!spec.message.empty())
            QCOMPARE(QString::fromStdString(
                         OpenAiFailures::openAiFailureMessage(*response, "plugin build")),
                     QString::fromStdString(spec.message));
    }
    QCOMPARE(waits, spec.waits);

    // One request per attempt, each a POST of the payload with the key in Authorization only.
    const std::vector<FakeAiRequest> requests = server->requests();
    QCOMPARE(requests.size(), spec.waits.size() + 1);
    for (const FakeAiRequest &request : requests) {
        QCOMPARE(request.method, "POST"s);
        QCOMPARE(request.path, "/v1/responses"s);
        QCOMPARE(request.header("Authorization"), "Bearer "s + kKey);
        QCOMPARE(request.header("Content-Type"), "application/json"s);
        QCOMPARE(jsonText(json(QByteArray::fromStdString(request.body))), jsonText(payload));
        for (const auto &[name, value] : request.headers) {
            if (name != "Authorization")
                QVERIFY2(value.find(kKey) == std::string::npos, name.c_str());
        }
    }
    verifyKeyNotLogged();
}

void tst_OpenAiClient::refusedConnectionFailsAtOnce()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    service.baseUrl = "http://127.0.0.1:" + std::to_string(port);
    try {
        awaitTask(post(Json::object()));
        QFAIL("a refused connection gave an answer");
    } catch (const std::exception &error) {
        QVERIFY(std::string(error.what()) != OpenAiClient::timeoutMessage);
    }
    QVERIFY(waits.empty());
}

void tst_OpenAiClient::serviceAddress_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QByteArray>("preference"); // "-": none
    QTest::addColumn<QByteArray>("expected");   // the endpoint, or "refused"

    QTest::newRow("the public address by default") << ""_ba
                                                   << "-"_ba
                                                   << "https://api.openai.com/v1/responses"_ba;
    QTest::newRow("the preference, trailing slash dropped")
        << ""_ba
        << "https://ai.example.test/proxy/"_ba
        << "https://ai.example.test/proxy/v1/responses"_ba;
    QTest::newRow("the environment variable wins") << " http://127.0.0.1:9/ "_ba
                                                   << "https://ai.example.test"_ba
                                                   << "http://127.0.0.1:9/v1/responses"_ba;
    QTest::newRow("a blank preference counts as none") << ""_ba
                                                       << "  "_ba
                                                       << "https://api.openai.com/v1/responses"_ba;
    QTest::newRow("plain http to localhost is allowed") << "http://localhost:8080"_ba
                                                        << "-"_ba
                                                        << "http://localhost:8080/v1/responses"_ba;
    QTest::newRow("plain http elsewhere would send the key in the clear")
        << "http://ai.example.test"_ba
        << "-"_ba
        << "refused"_ba;
    QTest::newRow("user information in the address") << "https://me:pw@ai.example.test"_ba
                                                     << "-"_ba
                                                     << "refused"_ba;
    QTest::newRow("not an http address") << "ftp://ai.example.test"_ba
                                         << "-"_ba
                                         << "refused"_ba;
}

void tst_OpenAiClient::serviceAddress()
{
    QFETCH(QByteArray, environment);
    QFETCH(QByteArray, preference);
    QFETCH(QByteArray, expected);
    qputenv(OpenAiServiceAddress::environmentVariable, environment);
    OpenAiServiceAddress::setStoredPreference(
        preference == "-" ? std::nullopt : std::optional<Json>(preference.toStdString()));
    QString endpoint;
    try {
        endpoint = OpenAiServiceAddress::endpoint(OpenAiServiceAddress::inForce(), "/v1/responses")
                       .toString();
    } catch (const Failure &) {
        endpoint = u"refused"_s;
    }
    qunsetenv(OpenAiServiceAddress::environmentVariable);
    OpenAiServiceAddress::setStoredPreference(std::nullopt);
    QCOMPARE(endpoint, QString::fromUtf8(expected));

    // A refused address fails the call before anything is sent.
    if (expected == "refused") {
        service.baseUrl = environment.toStdString();
        QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(post(Json::object())));
        QVERIFY(server->requests().empty());
    }
}

void tst_OpenAiClient::keyStoreAndLookup()
{
    AppState state;
    state.pluginData["openAiApiKey"] = " sk-in-memory ";

    // A stored key of only spaces is no key: the in-memory one serves.
    secrets->entries[OpenAiCredentialStore::entryName] = "   ";
    QCOMPARE(awaitTask(OpenAiCredentialStore::readApiKey()), std::optional<std::string>());
    QCOMPARE(awaitTask(openAiApiKeyFromSecureStoreOrSession(state)), "sk-in-memory"s);

    QVERIFY(awaitTask(OpenAiCredentialStore::saveApiKey("  sk-saved \n")));
    QCOMPARE(secrets->entries[OpenAiCredentialStore::entryName], "sk-saved"s);
    QCOMPARE(awaitTask(openAiApiKeyFromSecureStoreOrSession(state)), "sk-saved"s);
    QVERIFY(!OpenAiCredentialStore::lastError());

    // Without a secret service: null and false, the service's words kept, nothing thrown.
    secrets->available = false;
    QCOMPARE(awaitTask(OpenAiCredentialStore::readApiKey()), std::optional<std::string>());
    QCOMPARE(OpenAiCredentialStore::lastError().value_or(""),
             "The secret service is not running."s);
    QCOMPARE(awaitTask(openAiApiKeyFromSecureStoreOrSession(state)), "sk-in-memory"s);
    QVERIFY(!awaitTask(OpenAiCredentialStore::saveApiKey("sk-other")));
    QVERIFY(!awaitTask(OpenAiCredentialStore::deleteApiKey()));
    // A blank key is refused before the storage is asked, and the last error stays.
    const std::size_t calls = secrets->calls.size();
    QVERIFY(!awaitTask(OpenAiCredentialStore::saveApiKey(" \t ")));
    QCOMPARE(secrets->calls.size(), calls);
    QVERIFY(OpenAiCredentialStore::lastError());

    secrets->available = true;
    QVERIFY(awaitTask(OpenAiCredentialStore::deleteApiKey()));
    QVERIFY(!OpenAiCredentialStore::lastError());
    QVERIFY(!secrets->entries.count(OpenAiCredentialStore::entryName));
    state.pluginData.erase("openAiApiKey");
    QCOMPARE(awaitTask(openAiApiKeyFromSecureStoreOrSession(state)), ""s);
}

void tst_OpenAiClient::transcription()
{
    AppState state;
    state.pluginData["notes"] = Json{{"kept", 1}};
    int rebuilds = 0;
    OpenAiAudioTranscription transcription(state, [&rebuilds] { ++rebuilds; });
    secrets->entries[OpenAiCredentialStore::entryName] = kKey;
    const QByteArray audio("\x00\x01\xffRIFF audio\r\n--", 16);
    const std::string base64 = audio.toBase64().toStdString();

    server->reply(FakeAiReply::transcript("first words"));
    awaitTask(transcription.transcribePluginAudioAction(Json{{"pluginId", "notes"},
                                                             {"audioBase64", base64},
                                                             {"mimeType", "audio/mp4"},
                                                             {"filename", "say\r\n\"hi\".m4a"},
                                                             {"model", "whisper-test"}}));
    server->reply(FakeAiReply::transcript("  "));
    awaitTask(transcription.transcribePluginAudioAction(
        Json{{"pluginId", "notes"}, {"audioBase64", base64}}));
    server->reply(FakeAiReply::transcript("second words"));
    awaitTask(transcription.transcribePluginAudioAction(
        Json{{"pluginId", "notes"}, {"audioBase64", base64}, {"mimeType", " "}}));

    const Json entry = state.pluginData["notes"];
    QVERIFY2(entry.contains("voiceTranscript"), qPrintable(jsonText(entry)));
    QCOMPARE(jsonText(entry["kept"]), u"1"_s);
    QCOMPARE(jsonText(entry["voiceTranscript"]), jsonText("first words\nsecond words"));
    // Set by the first transcript and never replaced afterwards.
    QCOMPARE(jsonText(entry["typedInstructions"]), jsonText("first words"));
    QCOMPARE(jsonText(entry["voiceStatus"]), jsonText("Audio transcribed."));
    QVERIFY(entry.contains("lastTranscribedAt") && entry.contains("updatedAt"));
    QVERIFY(!entry.contains("transcriptionError"));
    QCOMPARE(rebuilds, 3);

    const std::vector<FakeAiRequest> requests = server->requests();
    QCOMPARE(requests.size(), 3u);
    const FakeAiRequest &first = requests[0];
    QCOMPARE(first.path, "/v1/audio/transcriptions"s);
    QCOMPARE(first.header("Authorization"), "Bearer "s + kKey);
    QCOMPARE(first.parts.size(), 3u);
    QCOMPARE(first.parts[0].name, "model"s);
    QCOMPARE(first.parts[0].content, "whisper-test"s);
    QCOMPARE(first.parts[1].name, "file"s);
    QCOMPARE(first.parts[1].filename, "sayhi.m4a"s);
    QCOMPARE(first.parts[1].contentType, "application/octet-stream"s);
    QCOMPARE(QByteArray::fromStdString(first.parts[1].content), audio);
    QCOMPARE(first.parts[2].name, "response_format"s);
    QCOMPARE(first.parts[2].content, "json"s);
    // The defaults; a blank media type sends no response format.
    QCOMPARE(requests[1].parts[0].content, "whisper-1"s);
    QCOMPARE(requests[1].parts[1].filename, "instructions.webm"s);
    QCOMPARE(requests[1].parts.size(), 3u);
    QCOMPARE(requests[2].parts.size(), 2u);
    for (const FakeAiRequest &request : requests)
        QVERIFY(request.body.find(kKey) == std::string::npos);
    verifyKeyNotLogged();
}

void tst_OpenAiClient::transcriptionFailures_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<bool>("storedKey");
    QTest::addColumn<int>("reply");           // the scripted status, 0 for none, -1 for a stall
    QTest::addColumn<QByteArray>("expected"); // the entry written, or "fails: <message>"

    QTest::newRow("no key: the plugin is told, nothing is sent")
        << R"({"audioBase64":"AAAA"})"_ba << false << 0
        << R"({"voiceStatus":"OpenAI API key is required for audio transcription. Save one in the plugin builder first.","transcriptionError":"missing_openai_api_key"})"_ba;
    QTest::newRow("a failed answer is written with its body")
        << R"({"audioBase64":"AAAA","pluginId":"p"})"_ba << true << 400
        << R"({"voiceStatus":"OpenAI audio transcription failed: HTTP 400 | Invalid file format. | type=invalid_request_error","transcriptionError":"{\"error\":{\"message\":\"Invalid file format.\",\"type\":\"invalid_request_error\",\"param\":null,\"code\":null}}"})"_ba;
    QTest::newRow("no audio") << R"({"audioBase64":"  "})"_ba << true << 0
                              << "fails: openai.transcribeAudio requires audioBase64."_ba;
    QTest::newRow("Base64 with white space is refused")
        << R"({"audioBase64":"AAAA AA="})"_ba << true << 0
        << "fails: Invalid audioBase64: invalid character at position 4."_ba;
    QTest::newRow("Base64 without its padding is refused")
        << R"({"audioBase64":"AAAAAA"})"_ba << true << 0
        << "fails: Invalid audioBase64: the length is not a multiple of four."_ba;
    QTest::newRow("no answer within the limit")
        << R"({"audioBase64":"AAAA"})"_ba << true << -1
        << "fails: OpenAI audio transcription timed out after 2 minutes without an answer."_ba;
}

void tst_OpenAiClient::transcriptionFailures()
{
    QFETCH(QByteArray, action);
    QFETCH(bool, storedKey);
    QFETCH(int, reply);
    QFETCH(QByteArray, expected);
    AppState state;
    OpenAiAudioTranscription transcription(state, {});
    if (storedKey)
        secrets->entries[OpenAiCredentialStore::entryName] = kKey;
    if (reply > 0)
        server->reply(
            FakeAiReply::error(reply, "Invalid file format.", "invalid_request_error", "null"));
    if (reply < 0)
        server->reply(stalled());
    const Json given = json(action);
    std::string failure;
    try {
        awaitTask(transcription.transcribePluginAudioAction(given));
    } catch (const Failure &error) {
        failure = error.message();
    }
    if (expected.startsWith("fails: ")) {
        QCOMPARE(QString::fromStdString(failure), QString::fromUtf8(expected.mid(7)));
        QCOMPARE(jsonText(state.pluginData), u"{}"_s);
        return;
    }
    QVERIFY2(failure.empty(), failure.c_str());
    const std::string pluginId = lenientText(given, "pluginId", "voice-workflow-recorder");
    Json entry = state.pluginData[pluginId];
    QVERIFY(entry.contains("updatedAt"));
    entry.erase("updatedAt");
    QCOMPARE(jsonText(entry), jsonText(json(expected)));
    QCOMPARE(server->requests().size(), std::size_t(reply > 0 ? 1 : 0));
}

QTEST_GUILESS_MAIN(tst_OpenAiClient)
#include "tst_openai_client.moc"
