#include "http/HttpLayer.h"
#include "support/Compression.h"
#include "support/HttpOutcome.h"
#include "support/LoopbackServer.h"
#include "support/RawHttpServer.h"

#include <QElapsedTimer>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr const char *kTimedOut = "Request timed out after 30 seconds.";

ApiRequest requestTo(const QString &url, std::string method = "GET", HeaderMap headers = {},
                     std::string body = {})
{
    return ApiRequest("1", "r", std::move(method), url.toStdString(), std::move(headers),
                      std::move(body));
}

} // namespace

// What comes back: statuses and reason phrases, headers, the waits, the body cap and redirects,
// against servers on 127.0.0.1.
class tst_HttpExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bodyForPlugins_data();
    void bodyForPlugins();
    void repeatedHeaders();
    void headerNamesAreBounded_data();
    void headerNamesAreBounded();
    void overlongHeaderLineIsRefused();
    void malformedHeadsAreNamed_data();
    void malformedHeadsAreNamed();
    void compressedBodies_data();
    void compressedBodies();
    void ownAcceptEncodingGetsTheBodyAsSent();
    void exchangesOverlap();
    void connectionFailures_data();
    void connectionFailures();
    void waits_data();
    void waits();
    void wholeExchangeIsBounded_data();
    void wholeExchangeIsBounded();
    void bodyCap_data();
    void bodyCap();
    void redirectMethods_data();
    void redirectMethods();
    void redirectChains_data();
    void redirectChains();
    void redirectTargetsChecked_data();
    void redirectTargetsChecked();
    void credentialsStayWithTheirOrigin();
    void hostAndKeysStayWithTheirOrigin();
    void noCookieIsKept();
    void everyRequestHasItsOwnConnection();
};

void tst_HttpExchange::bodyForPlugins_data()
{
    QTest::addColumn<QByteArray>("raw"); // the whole response as the server writes it
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");

    QTest::newRow("404 with reason, empty body")
        << "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"_ba << 404 << "Not Found"
        << "Error: HTTP 404 Not Found";
    QTest::newRow("404 with an empty reason") << "HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n"_ba
                                              << 404 << "" << "Error: HTTP 404";
    QTest::newRow("404 without reason") << "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n"_ba << 404
                                        << "" << "Error: HTTP 404";
    QTest::newRow("reason kept as received, trimmed in the text")
        << "HTTP/1.1 503 Try Later \r\nContent-Length: 0\r\n\r\n"_ba << 503 << "Try Later "
        << "Error: HTTP 503 Try Later";
    QTest::newRow("404 with a body") << "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing"_ba
                                     << 404 << "Not Found" << "missing";
    QTest::newRow("401 challenge with a body")
        << "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
           "Content-Length: 4\r\n\r\nnope"_ba
        << 401 << "Unauthorized" << "nope";
    QTest::newRow("500 with a body") << "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nboom"_ba
                                     << 500 << "Oops" << "boom";
    QTest::newRow("204 gives empty text") << "HTTP/1.1 204 No Content\r\n\r\n"_ba << 204
                                          << "No Content" << "";
    QTest::newRow("text/plain without charset is Latin-1")
        << "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nh\xC3\xA9llo"_ba
        << 200 << "OK" << "h\u00C3\u00A9llo";
    QTest::newRow("text/plain with charset utf-8")
        << "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 6\r\n\r\n"
           "h\xC3\xA9llo"_ba
        << 200 << "OK" << "h\u00E9llo";
    QTest::newRow("json without charset is UTF-8")
        << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n"
           "\"\xE2\x82\xAC\""_ba
        << 200 << "OK" << "\"\u20AC\"";
    QTest::newRow("an interim 100 Continue comes before the response")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\nmade"_ba
        << 201 << "Created" << "made";
    QTest::newRow("no Content-Type is Latin-1")
        << "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n\xFF\x41"_ba << 200 << "OK" << "\u00FF" "A";
}

void tst_HttpExchange::bodyForPlugins()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    RawHttpServer server(raw.toStdString());
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/r")));
    QVERIFY2(outcome.response, outcome.error.c_str());
    QCOMPARE(outcome.response->statusCode, status);
    QCOMPARE(QString::fromStdString(outcome.response->reasonPhrase), reason);
    QCOMPARE(QString::fromStdString(bodyForPluginResponse(*outcome.response)), text);
}

void tst_HttpExchange::headerNamesAreBounded_data()
{
    QTest::addColumn<int>("names");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("at the limit") << kMaxResponseHeaderNames << true;
    QTest::newRow("one name more") << kMaxResponseHeaderNames + 1 << false;
}

void tst_HttpExchange::headerNamesAreBounded()
{
    QFETCH(int, names);
    QFETCH(bool, accepted);
    // Content-Length is one of the names; each other one comes twice, in two letter cases.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (int i = 1; i < names; ++i)
        head += "X-" + std::to_string(i) + ": a\r\nx-" + std::to_string(i) + ": b\r\n";
    RawHttpServer server(head + "\r\nok");
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/")));
    if (accepted) {
        QVERIFY2(outcome.response, outcome.error.c_str());
        QCOMPARE(outcome.response->headers.size(), std::size_t(names));
        QCOMPARE(QString::fromStdString(*outcome.response->headers.find("x-7")), "a,b");
        QCOMPARE(outcome.response->bodyBytes, "ok"_ba);
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(QString::fromStdString(outcome.error), "Response has more than 1000 headers.");
    }
}

void tst_HttpExchange::overlongHeaderLineIsRefused()
{
    RawHttpServer server("HTTP/1.1 200 OK\r\nX-Big: " + std::string(150'000, 'a') +
                         "\r\nContent-Length: 2\r\n\r\nok");
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/")));
    QVERIFY(!outcome.response);
    QCOMPARE(QString::fromStdString(outcome.error), "Response headers are too large.");
}

void tst_HttpExchange::malformedHeadsAreNamed_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("error");
    const QString malformed = u"Response head is malformed."_s;
    const QString statusLine = u"Response status line is malformed."_s;
    QTest::newRow("status code not a number")
        << "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok"_ba << statusLine;
    QTest::newRow("unknown version") << "HTTP/9.9 200 OK\r\nContent-Length: 2\r\n\r\nok"_ba
                                     << statusLine;
    QTest::newRow("not HTTP at all") << "SSH-2.0-OpenSSH\r\n\r\n"_ba << statusLine;
    QTest::newRow("header without colon")
        << "HTTP/1.1 200 OK\r\nNoColon\r\nContent-Length: 2\r\n\r\nok"_ba << malformed;
    QTest::newRow("status of four digits")
        << "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok"_ba << statusLine;
    QTest::newRow("Content-Length not a number")
        << "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nok"_ba << malformed;
    QTest::newRow("nul byte in a header")
        << QByteArray("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 2\r\n\r\nok", 48)
        << malformed;
}

void tst_HttpExchange::malformedHeadsAreNamed()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, error);
    RawHttpServer server(raw.toStdString());
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/")));
    QVERIFY(!outcome.response);
    QCOMPARE(QString::fromStdString(outcome.error), error);
}

void tst_HttpExchange::repeatedHeaders()
{
    RawHttpServer server("HTTP/1.1 200 OK\r\nX-Tag: one  \r\nx-tag: two\r\nSet-Cookie: a=1 \r\n"
                         "Set-Cookie: b=2; Path=/\r\nContent-Length: 0\r\n\r\n");
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/")));
    QVERIFY2(outcome.response, outcome.error.c_str());
    const HeaderMap &headers = outcome.response->headers;
    QVERIFY(headers.find("set-cookie"));
    QCOMPARE(QString::fromStdString(*headers.find("set-cookie")), "a=1,b=2; Path=/");
    // Names compare without regard to case; each value is right-trimmed before the join.
    QVERIFY(headers.find("x-tag"));
    QCOMPARE(QString::fromStdString(*headers.find("x-tag")), "one,two");
    QVERIFY(!headers.contains("X-Tag"));
}

void tst_HttpExchange::compressedBodies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");  // as sent, with Content-Encoding: gzip
    QTest::addColumn<QString>("error");    // empty: a response whose body is "hello, gzip"

    const QByteArray hello = gzipped("hello, gzip");
    QByteArray broken = hello;
    broken[12] = char(0xFF); // inside the deflate data, past the gzip header
    broken[13] = char(0xFF);
    QTest::newRow("decoded") << 200 << hello << "";
    // 64 MB of zeros in about 64 KB: the cap counts what the body decodes to.
    QTest::newRow("gzip bomb") << 200 << gzipped(QByteArray(64 * 1024 * 1024, '\0'))
                               << "Response exceeded 5 MB limit.";
    QTest::newRow("broken stream") << 200 << broken << "Decompression failed";
    QTest::newRow("not gzip at all") << 200 << "plain text"_ba << "Decompression failed";
    QTest::newRow("broken stream under an error status") << 500 << broken << "Decompression failed";
    QTest::newRow("broken stream under a 4xx status") << 418 << broken << "Decompression failed";
}

// A body that cannot be decoded is no response, whatever status came with it.
void tst_HttpExchange::compressedBodies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    const QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) +
                           " Status\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                           "Content-Length: " +
                           QByteArray::number(body.size()) + "\r\n\r\n" + body;
    RawHttpServer server(raw.toStdString());
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/")));
    if (error.isEmpty()) {
        QVERIFY2(outcome.response, outcome.error.c_str());
        QCOMPARE(outcome.response->bodyBytes, "hello, gzip"_ba);
        return;
    }
    QVERIFY(!outcome.response);
    QVERIFY2(QString::fromStdString(outcome.error).startsWith(error), outcome.error.c_str());
}

// Whoever names the encodings they accept reads the body in them.
void tst_HttpExchange::ownAcceptEncodingGetsTheBodyAsSent()
{
    const QByteArray body = gzipped("hello, gzip");
    RawHttpServer server(("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body)
                             .toStdString());
    const HttpOutcome outcome = HttpOutcome::of(
        requestTo(server.url("/"), "GET", HeaderMap{{"Accept-Encoding", "gzip"}}));
    QVERIFY2(outcome.response, outcome.error.c_str());
    QCOMPARE(outcome.response->bodyBytes, body);
}

// Requests do not wait for each other: all three reach the server before the first comes back.
void tst_HttpExchange::exchangesOverlap()
{
    LoopbackServer server;
    CannedResponse slow{200, {}, "slow"};
    slow.stallBeforeHead = 300ms;
    server.respond("/slow", slow);

    int done = 0;
    std::vector<std::size_t> seenAtEnd;
    const auto one = [&](int i) -> QCoro::Task<> {
        const ReceivedResponse response =
            co_await performHttpRequest(requestTo(server.url("/slow?i=" + std::to_string(i))));
        seenAtEnd.push_back(server.requests().size());
        if (response.bodyBytes == "slow")
            ++done;
    };
    auto first = one(1);
    auto second = one(2);
    auto third = one(3);
    QTRY_COMPARE(seenAtEnd.size(), std::size_t(3));
    QCOMPARE(done, 3);
    QCOMPARE(seenAtEnd.front(), std::size_t(3));
}

void tst_HttpExchange::connectionFailures_data()
{
    QTest::addColumn<QByteArray>("raw"); // empty: nothing listens
    QTest::addColumn<QString>("error");
    QTest::newRow("closed before the body ended")
        << "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"_ba << "Connection closed";
    QTest::newRow("refused") << QByteArray() << "Connection refused";
}

void tst_HttpExchange::connectionFailures()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, error);
    QString url = QStringLiteral("http://127.0.0.1:1/");
    std::unique_ptr<RawHttpServer> server;
    if (!raw.isEmpty()) {
        server = std::make_unique<RawHttpServer>(raw.toStdString());
        url = server->url("/");
    }
    const HttpOutcome outcome = HttpOutcome::of(requestTo(url));
    QVERIFY(!outcome.response);
    QCOMPARE(QString::fromStdString(outcome.error), error);
}

void tst_HttpExchange::waits_data()
{
    QTest::addColumn<int>("headStall");   // before each head, on each hop
    QTest::addColumn<int>("bodyStall");   // after the first 10 bytes of the final body
    QTest::addColumn<int>("redirects");   // hops before the final response
    QTest::addColumn<int>("limitMs");     // both waits
    QTest::addColumn<bool>("timesOut");

    QTest::newRow("no head in time") << 3000 << 0 << 0 << 200 << true;
    QTest::newRow("stall in the middle of the body") << 0 << 3000 << 0 << 200 << true;
    QTest::newRow("the head wait spans the redirect chain") << 150 << 0 << 2 << 350 << true;
    QTest::newRow("head and body waits are apart") << 200 << 200 << 0 << 300 << false;
}

void tst_HttpExchange::waits()
{
    QFETCH(int, headStall);
    QFETCH(int, bodyStall);
    QFETCH(int, redirects);
    QFETCH(int, limitMs);
    QFETCH(bool, timesOut);
    LoopbackServer server;
    const std::string body(100, 'b');
    for (int hop = 0; hop < redirects; ++hop) {
        CannedResponse redirect{302, {{"Location", "/hop" + std::to_string(hop + 1)}}, {}};
        redirect.stallBeforeHead = std::chrono::milliseconds(headStall);
        server.respond("/hop" + std::to_string(hop), redirect);
    }
    CannedResponse final{200, {}, body};
    final.stallBeforeHead = std::chrono::milliseconds(headStall);
    final.stallAfterBytes = 10;
    final.stallInBody = std::chrono::milliseconds(bodyStall);
    server.respond("/hop" + std::to_string(redirects), final);

    const HttpLimits limits{std::chrono::milliseconds(limitMs), std::chrono::milliseconds(limitMs)};
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/hop0")), limits);
    if (timesOut) {
        QCOMPARE(QString::fromStdString(outcome.error), kTimedOut);
        QVERIFY(!outcome.response);
    } else {
        QVERIFY2(outcome.response, outcome.error.c_str());
        QCOMPARE(outcome.response->bodyBytes.toStdString(), body);
    }
}

void tst_HttpExchange::wholeExchangeIsBounded_data()
{
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<bool>("timesOut");
    // Every byte of the 20-byte body comes within the 1 s piece wait, 40 ms apart: 760 ms in all.
    QTest::newRow("a trickle past the bound") << 300 << true;
    QTest::newRow("a trickle within the bound") << 5000 << false;
}

void tst_HttpExchange::wholeExchangeIsBounded()
{
    QFETCH(int, boundMs);
    QFETCH(bool, timesOut);
    LoopbackServer server;
    const std::string body(20, 't');
    CannedResponse trickle{200, {}, body};
    trickle.trickleEvery = 40ms;
    server.respond("/trickle", trickle);
    server.respond("/quick", CannedResponse{200, {}, "quick"});

    const HttpLimits limits{1000ms, 1000ms, std::chrono::milliseconds(boundMs)};
    QElapsedTimer elapsed;
    elapsed.start();
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/trickle")), limits);
    if (timesOut) {
        QVERIFY(!outcome.response);
        QCOMPARE(QString::fromStdString(outcome.error), "Request timed out after 300 seconds.");
        QCOMPARE_LT(elapsed.elapsed(), 700);
    } else {
        QVERIFY2(outcome.response, outcome.error.c_str());
        QCOMPARE(outcome.response->bodyBytes.toStdString(), body);
    }
    // The next request to the same server goes out and comes back.
    const HttpOutcome next = HttpOutcome::of(requestTo(server.url("/quick")), limits);
    QVERIFY2(next.response, next.error.c_str());
    QCOMPARE(next.response->bodyBytes, "quick"_ba);
}

void tst_HttpExchange::bodyCap_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exactly the cap") << kMaxResponseBodyBytes << true;
    QTest::newRow("one byte over") << kMaxResponseBodyBytes + 1 << false;
}

void tst_HttpExchange::bodyCap()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, accepted);
    LoopbackServer server;
    server.respond("/big", CannedResponse{200, {{"Content-Type", "application/octet-stream"}},
                                          std::string(std::size_t(size), 'z')});
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/big")));
    if (accepted) {
        QVERIFY2(outcome.response, outcome.error.c_str());
        QCOMPARE(outcome.response->bodyBytes.size(), size);
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(QString::fromStdString(outcome.error), "Response exceeded 5 MB limit.");
    }
}

void tst_HttpExchange::redirectMethods_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("followedAs"); // empty: the redirect is the response

    for (const int status : {301, 302, 303, 307, 308}) {
        QTest::addRow("GET %d", status) << "GET" << status << "GET";
        QTest::addRow("HEAD %d", status) << "HEAD" << status << "HEAD";
    }
    QTest::newRow("POST 303 continues as GET") << "POST" << 303 << "GET";
    QTest::newRow("POST 302 stays") << "POST" << 302 << "";
    QTest::newRow("POST 307 stays") << "POST" << 307 << "";
    QTest::newRow("PUT 303 stays") << "PUT" << 303 << "";
    QTest::newRow("DELETE 301 stays") << "DELETE" << 301 << "";
    QTest::newRow("GET 300 stays") << "GET" << 300 << "";
}

void tst_HttpExchange::redirectMethods()
{
    QFETCH(QString, method);
    QFETCH(int, status);
    QFETCH(QString, followedAs);
    LoopbackServer server;
    server.redirect("/from", status, "/to");
    server.respond("/to", CannedResponse{200, {}, "arrived"});

    const HttpOutcome outcome =
        HttpOutcome::of(requestTo(server.url("/from"), method.toStdString(),
                                  HeaderMap{{"Content-Type", "application/json"}}, "{\"a\":1}"));
    QVERIFY2(outcome.response, outcome.error.c_str());
    const std::vector<RecordedRequest> requests = server.requests();
    if (followedAs.isEmpty()) {
        QCOMPARE(outcome.response->statusCode, status);
        QCOMPARE(requests.size(), std::size_t(1));
        return;
    }
    QCOMPARE(outcome.response->statusCode, 200);
    QCOMPARE(requests.size(), std::size_t(2));
    const RecordedRequest &second = requests[1];
    QCOMPARE(QString::fromStdString(second.method), followedAs);
    QCOMPARE(QString::fromStdString(second.path), "/to");
    if (method == "POST") {
        QVERIFY(second.body.empty());
        QVERIFY(!second.hasHeader("Content-Type"));
        QCOMPARE(QString::fromStdString(second.header("Content-Length")), "0");
    }
    QCOMPARE(outcome.response->bodyBytes, method == "HEAD" ? ""_ba : "arrived"_ba);
}

void tst_HttpExchange::redirectChains_data()
{
    QTest::addColumn<int>("redirects");
    QTest::newRow("five redirects are followed") << 5;
    QTest::newRow("a sixth fails") << 6;
}

void tst_HttpExchange::redirectChains()
{
    QFETCH(int, redirects);
    LoopbackServer server;
    for (int hop = 0; hop < redirects; ++hop)
        server.redirect("/hop" + std::to_string(hop), 302, "/hop" + std::to_string(hop + 1));
    server.respond("/hop" + std::to_string(redirects), CannedResponse{200, {}, "end"});

    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/hop0")));
    if (redirects <= kMaxRedirects) {
        QVERIFY2(outcome.response, outcome.error.c_str());
        QCOMPARE(outcome.response->bodyBytes, "end"_ba);
        QCOMPARE(server.requests().size(), std::size_t(redirects + 1));
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(QString::fromStdString(outcome.error), "Redirect limit exceeded.");
        QCOMPARE(server.requests().size(), std::size_t(kMaxRedirects + 1));
    }
}

void tst_HttpExchange::redirectTargetsChecked_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("error");
    QTest::newRow("file") << "file:///etc/passwd"
                          << "Redirect refused: Only HTTP and HTTPS URLs are allowed.";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/x"
                                  << "Redirect refused: Only HTTP and HTTPS URLs are allowed.";
    QTest::newRow("user information") << "http://user:pw@127.0.0.1/x"
                                      << "Redirect refused: Credentials in URLs are not allowed. "
                                         "Use headers instead.";
    QTest::newRow("no host") << "http:///x"
                             << "Redirect refused: Request URL must be an absolute HTTP(S) URL.";
}

void tst_HttpExchange::redirectTargetsChecked()
{
    QFETCH(QString, location);
    QFETCH(QString, error);
    LoopbackServer server;
    server.redirect("/from", 302, location.toStdString());
    const HttpOutcome outcome = HttpOutcome::of(requestTo(server.url("/from")));
    QVERIFY(!outcome.response);
    QCOMPARE(QString::fromStdString(outcome.error), error);
}

void tst_HttpExchange::credentialsStayWithTheirOrigin()
{
    LoopbackServer first;
    LoopbackServer other; // another port: another origin
    first.redirect("/start", 307, "/same");
    first.redirect("/same", 302, other.url("/away").toStdString());
    other.respond("/away", CannedResponse{200, {}, "ok"});

    const HeaderMap headers{{"Authorization", "Bearer t"},
                            {"proxy-authorization", "Basic p"},
                            {"Cookie", "c=1"},
                            {"X-Trace", "kept"}};
    const HttpOutcome outcome = HttpOutcome::of(requestTo(first.url("/start"), "GET", headers));
    QVERIFY2(outcome.response, outcome.error.c_str());

    const std::vector<RecordedRequest> atFirst = first.requests();
    QCOMPARE(atFirst.size(), std::size_t(2));
    for (const RecordedRequest &request : atFirst) {
        QCOMPARE(QString::fromStdString(request.header("Authorization")), "Bearer t");
        QCOMPARE(QString::fromStdString(request.header("Proxy-Authorization")), "Basic p");
        QCOMPARE(QString::fromStdString(request.header("Cookie")), "c=1");
    }
    const std::vector<RecordedRequest> atOther = other.requests();
    QCOMPARE(atOther.size(), std::size_t(1));
    QVERIFY(!atOther[0].hasHeader("Authorization"));
    QVERIFY(!atOther[0].hasHeader("Proxy-Authorization"));
    QVERIFY(!atOther[0].hasHeader("Cookie"));
    QCOMPARE(QString::fromStdString(atOther[0].header("X-Trace")), "kept");
}

// Host names the origin it was written for, and headers whose names look like credentials
// (keys, tokens, secrets) are meant for it alone.
void tst_HttpExchange::hostAndKeysStayWithTheirOrigin()
{
    LoopbackServer first;
    LoopbackServer other;
    first.redirect("/start", 302, "/same");
    first.redirect("/same", 302, other.url("/away").toStdString());
    other.respond("/away", CannedResponse{200, {}, "ok"});

    const std::string host = "127.0.0.1:" + std::to_string(first.port());
    const HeaderMap headers{{"Host", host},
                            {"X-Api-Key", "k"},
                            {"X-Auth-Token", "t"},
                            {"Client-Secret", "s"},
                            {"api-key", "a"},
                            {"X-Trace", "kept"}};
    const HttpOutcome outcome = HttpOutcome::of(requestTo(first.url("/start"), "GET", headers));
    QVERIFY2(outcome.response, outcome.error.c_str());

    const std::vector<RecordedRequest> atFirst = first.requests();
    QCOMPARE(atFirst.size(), std::size_t(2));
    for (const RecordedRequest &request : atFirst) {
        for (const auto &[name, value] : headers)
            QCOMPARE(QString::fromStdString(request.header(name)), QString::fromStdString(value));
    }
    const std::vector<RecordedRequest> atOther = other.requests();
    QCOMPARE(atOther.size(), std::size_t(1));
    const RecordedRequest &away = atOther[0];
    QCOMPARE(QString::fromStdString(away.header("Host")),
             QStringLiteral("127.0.0.1:%1").arg(other.port()));
    for (const char *dropped : {"X-Api-Key", "X-Auth-Token", "Client-Secret", "api-key"})
        QVERIFY2(!away.hasHeader(dropped), dropped);
    QCOMPARE(QString::fromStdString(away.header("X-Trace")), "kept");
}

void tst_HttpExchange::noCookieIsKept()
{
    LoopbackServer server;
    server.respond("/login", CannedResponse{302, {{"Set-Cookie", "s=1"}, {"Location", "/next"}}, {}});
    server.respond("/next", CannedResponse{200, {{"Set-Cookie", "t=2"}}, "in"});

    QVERIFY(HttpOutcome::of(requestTo(server.url("/login"))).response);
    QVERIFY(HttpOutcome::of(requestTo(server.url("/next"))).response);
    const std::vector<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(3));
    for (const RecordedRequest &request : requests)
        QVERIFY(!request.hasHeader("Cookie"));
}

void tst_HttpExchange::everyRequestHasItsOwnConnection()
{
    LoopbackServer server;
    server.redirect("/a", 302, "/b");
    server.respond("/b", CannedResponse{200, {}, "b"});
    QVERIFY(HttpOutcome::of(requestTo(server.url("/a"))).response);
    QVERIFY(HttpOutcome::of(requestTo(server.url("/b"))).response);

    const std::vector<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(3));
    std::vector<int> ports;
    for (const RecordedRequest &request : requests) {
        QCOMPARE(QString::fromStdString(request.header("Connection")), "close");
        ports.push_back(request.remotePort);
    }
    std::sort(ports.begin(), ports.end());
    QVERIFY(std::adjacent_find(ports.begin(), ports.end()) == ports.end());
}

QTEST_GUILESS_MAIN(tst_HttpExchange)
#include "tst_http_exchange.moc"
