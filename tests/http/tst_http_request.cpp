#include "http/HttpLayer.h"
#include "support/HttpOutcome.h"
#include "support/LoopbackServer.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(ostrevan::HeaderMap)

// What leaves the client: validation before anything is sent, then method, headers and body as
// the server receives them.
class tst_HttpRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void validationFailsBeforeSending_data();
    void validationFailsBeforeSending();
    void acceptedUrls_data();
    void acceptedUrls();
    void validatedHeaders_data();
    void validatedHeaders();
    void sentRequest_data();
    void sentRequest();
    void encodingFailures_data();
    void encodingFailures();

private:
    std::unique_ptr<LoopbackServer> server;
    std::string base;
};

void tst_HttpRequest::initTestCase()
{
    server = std::make_unique<LoopbackServer>();
    server->respond("/echo", CannedResponse{200, {}, "ok"});
    base = "127.0.0.1:" + std::to_string(server->port());
}

void tst_HttpRequest::validationFailsBeforeSending_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("url"); // "{host}" stands for host:port of the test server
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<QString>("error");

    const HeaderMap none;
    QTest::newRow("empty url") << "GET" << "" << none << "Request URL is required.";
    QTest::newRow("only spaces") << "GET" << "   " << none << "Request URL is required.";
    QTest::newRow("no scheme") << "GET" << "{host}/echo" << none
                               << "Request URL must be an absolute HTTP(S) URL.";
    QTest::newRow("scheme without host") << "GET" << "http:/echo" << none
                                         << "Request URL must be an absolute HTTP(S) URL.";
    QTest::newRow("mailto has no host") << "GET" << "mailto:someone@example.org" << none
                                        << "Request URL must be an absolute HTTP(S) URL.";
    QTest::newRow("unparsable") << "GET" << "http://[::1/echo" << none
                                << "Request URL must be an absolute HTTP(S) URL.";
    QTest::newRow("ftp") << "GET" << "ftp://{host}/echo" << none << "Only HTTP and HTTPS URLs are allowed.";
    QTest::newRow("file") << "GET" << "file://{host}/etc/passwd" << none
                          << "Only HTTP and HTTPS URLs are allowed.";
    QTest::newRow("user and password") << "GET" << "http://user:secret@{host}/echo" << none
                                       << "Credentials in URLs are not allowed. Use headers instead.";
    QTest::newRow("user only") << "GET" << "http://user@{host}/echo" << none
                               << "Credentials in URLs are not allowed. Use headers instead.";
    QTest::newRow("method options") << "options" << "http://{host}/echo" << none
                                    << "Unsupported method: options";
    QTest::newRow("method kept untrimmed") << " trace " << "http://{host}/echo" << none
                                           << "Unsupported method:  trace ";
    QTest::newRow("colon in name") << "GET" << "http://{host}/echo" << HeaderMap{{"X-A:b", "1"}}
                                   << "Invalid header name: X-A:b";
    QTest::newRow("line feed in name") << "GET" << "http://{host}/echo" << HeaderMap{{" X\nB ", "1"}}
                                       << "Invalid header name: X\nB";
    QTest::newRow("line feed in value") << "GET" << "http://{host}/echo"
                                        << HeaderMap{{" X-Trace ", "a\nInjected: yes"}}
                                        << "Invalid header value for X-Trace";
    QTest::newRow("carriage return in value") << "GET" << "http://{host}/echo"
                                              << HeaderMap{{"X-Trace", "a\rb"}}
                                              << "Invalid header value for X-Trace";
    QTest::newRow("blank inside name") << "GET" << "http://{host}/echo" << HeaderMap{{" X Bad ", "1"}}
                                       << "Invalid header name: X Bad";
    QTest::newRow("separator in name") << "GET" << "http://{host}/echo" << HeaderMap{{"X(y)", "1"}}
                                       << "Invalid header name: X(y)";
    QTest::newRow("non-ASCII name") << "GET" << "http://{host}/echo"
                                    << HeaderMap{{"X-Caf\xC3\xA9", "1"}} << "Invalid header name: X-Caf\u00E9";
    QTest::newRow("NUL in value") << "GET" << "http://{host}/echo"
                                  << HeaderMap{{"X-Trace", std::string("a\0b", 3)}}
                                  << "Invalid header value for X-Trace";
    QTest::newRow("control character in value") << "GET" << "http://{host}/echo"
                                                << HeaderMap{{"X-Trace", "a\x01b"}}
                                                << "Invalid header value for X-Trace";
    QTest::newRow("DEL in value") << "GET" << "http://{host}/echo" << HeaderMap{{"X-Trace", "a\x7F"}}
                                  << "Invalid header value for X-Trace";
    QTest::newRow("url decides first") << "options" << "ftp://{host}/" << HeaderMap{{"a:b", "1"}}
                                       << "Only HTTP and HTTPS URLs are allowed.";
    QTest::newRow("headers before method") << "options" << "http://{host}/echo"
                                           << HeaderMap{{"a:b", "1"}} << "Invalid header name: a:b";
}

void tst_HttpRequest::validationFailsBeforeSending()
{
    QFETCH(QString, method);
    QFETCH(QString, url);
    QFETCH(HeaderMap, headers);
    QFETCH(QString, error);
    const std::size_t before = server->requests().size();

    ApiRequest request("1", "r", method.toStdString(),
                       url.replace("{host}", QString::fromStdString(base)).toStdString(), headers, "x");
    const HttpOutcome outcome = HttpOutcome::of(request);

    QVERIFY(!outcome.response);
    QCOMPARE(QString::fromStdString(outcome.error), error);
    QCOMPARE(server->requests().size(), before);
}

void tst_HttpRequest::acceptedUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("parsed");
    QTest::newRow("upper-case scheme") << "HTTPS://example.org/a?b=1" << "https://example.org/a?b=1";
    QTest::newRow("surrounding blanks") << " \t http://example.org:8080/x  " << "http://example.org:8080/x";
    QTest::newRow("IPv6 host") << "http://[::1]:81/" << "http://[::1]:81/";
}

void tst_HttpRequest::acceptedUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, parsed);
    QCOMPARE(validatedHttpUri(url.toStdString()).toString(), parsed);
}

void tst_HttpRequest::validatedHeaders_data()
{
    QTest::addColumn<HeaderMap>("input");
    QTest::addColumn<HeaderMap>("expected");
    QTest::newRow("names trimmed, values untouched")
        << HeaderMap{{"  X-A  ", "  padded  "}} << HeaderMap{{"X-A", "  padded  "}};
    QTest::newRow("empty and blank names dropped")
        << HeaderMap{{"", "a"}, {"   ", "b"}, {"X", "c"}} << HeaderMap{{"X", "c"}};
    QTest::newRow("same trimmed name: later value, first place")
        << HeaderMap{{"X", "1"}, {"Y", "2"}, {" X", "3"}} << HeaderMap{{"X", "3"}, {"Y", "2"}};
    QTest::newRow("every token character in a name")
        << HeaderMap{{"!#$%&'*+-.^_`|~09azAZ", "v"}} << HeaderMap{{"!#$%&'*+-.^_`|~09azAZ", "v"}};
    QTest::newRow("tab and non-ASCII bytes in a value")
        << HeaderMap{{"X", "a\tcaf\xC3\xA9"}} << HeaderMap{{"X", "a\tcaf\xC3\xA9"}};
}

void tst_HttpRequest::validatedHeaders()
{
    QFETCH(HeaderMap, input);
    QFETCH(HeaderMap, expected);
    QVERIFY(ostrevan::validatedHeaders(input) == expected);
}

void tst_HttpRequest::sentRequest_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<QByteArray>("body"); // UTF-8 text of the request
    QTest::addColumn<QString>("sentMethod");
    QTest::addColumn<QString>("sentContentType"); // empty: no Content-Type at all
    QTest::addColumn<QByteArray>("sentBody");

    const HeaderMap none;
    QTest::newRow("GET drops its body") << "GET" << none << "ignored"_ba << "GET" << "" << ""_ba;
    QTest::newRow("HEAD drops its body") << "head" << none << "ignored"_ba << "HEAD" << "" << ""_ba;
    QTest::newRow("post trimmed and upper-cased")
        << "  post " << none << "hi"_ba << "POST" << "text/plain; charset=utf-8" << "hi"_ba;
    QTest::newRow("text type gets charset")
        << "POST" << HeaderMap{{"Content-Type", "text/csv"}} << "a,b"_ba << "POST"
        << "text/csv; charset=utf-8" << "a,b"_ba;
    QTest::newRow("xml keeps its parameters")
        << "PUT" << HeaderMap{{"content-type", "Application/XML; version=\"1 0\""}} << "<a/>"_ba
        << "PUT" << "application/xml; version=\"1 0\"; charset=utf-8" << "<a/>"_ba;
    QTest::newRow("+xml subtype") << "PATCH" << HeaderMap{{"Content-Type", "image/svg+xml"}}
                                  << "<svg/>"_ba << "PATCH" << "image/svg+xml; charset=utf-8"
                                  << "<svg/>"_ba;
    QTest::newRow("json as written, UTF-8 body")
        << "POST" << HeaderMap{{"Content-Type", "application/json"}} << "{\"a\":\"é\"}"_ba
        << "POST" << "application/json" << "{\"a\":\"\xC3\xA9\"}"_ba;
    QTest::newRow("declared Latin-1 encodes the body")
        << "POST" << HeaderMap{{"Content-Type", "text/plain; charset=ISO-8859-1"}} << "é"_ba
        << "POST" << "text/plain; charset=ISO-8859-1" << "\xE9"_ba;
    QTest::newRow("alias compared without case")
        << "POST" << HeaderMap{{"Content-Type", "text/plain; charset=US-ascii"}} << "plain"_ba
        << "POST" << "text/plain; charset=US-ascii" << "plain"_ba;
    QTest::newRow("unparsable type sent as written")
        << "POST" << HeaderMap{{"Content-Type", "not a type"}} << "é"_ba << "POST"
        << "not a type" << "\xC3\xA9"_ba;
    QTest::newRow("names differing in case make one header")
        << "POST" << HeaderMap{{"Content-Type", "text/csv"}, {"content-type", "application/json"}}
        << "{}"_ba << "POST" << "application/json" << "{}"_ba;
    QTest::newRow("DELETE carries its body") << "DELETE" << none << "gone"_ba << "DELETE"
                                             << "text/plain; charset=utf-8" << "gone"_ba;
}

void tst_HttpRequest::sentRequest()
{
    QFETCH(QString, method);
    QFETCH(HeaderMap, headers);
    QFETCH(QByteArray, body);
    QFETCH(QString, sentMethod);
    QFETCH(QString, sentContentType);
    QFETCH(QByteArray, sentBody);
    headers.set("Content-Length", "999"); // the client's own length wins
    headers.set("  X-Padded  ", "v");

    // Surrounding blanks of the URL are not sent.
    const std::string url = "  " + server->url("/echo").toStdString() + " ";
    const HttpOutcome outcome =
        HttpOutcome::of(ApiRequest("1", "r", method.toStdString(), url, headers, body.toStdString()));
    QVERIFY2(outcome.response, outcome.error.c_str());

    const RecordedRequest sent = server->requests().back();
    QCOMPARE(QString::fromStdString(sent.method), sentMethod);
    QCOMPARE(QString::fromStdString(sent.path), "/echo");
    QCOMPARE(sent.hasHeader("Content-Type"), !sentContentType.isEmpty());
    QCOMPARE(QString::fromStdString(sent.header("Content-Type")), sentContentType);
    QCOMPARE(QByteArray::fromStdString(sent.body), sentBody);
    QCOMPARE(QString::fromStdString(sent.header("Content-Length")), QString::number(sentBody.size()));
    QCOMPARE(QString::fromStdString(sent.header("X-Padded")), "v");
}

void tst_HttpRequest::encodingFailures_data()
{
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown charset") << "text/plain; charset=klingon" << "a"_ba
                                     << "Unsupported encoding: klingon";
    QTest::newRow("euro has no Latin-1 code") << "text/plain; charset=latin1" << "5 €"_ba
                                              << "Request body cannot be encoded as ISO-8859-1.";
    QTest::newRow("é is not ASCII") << "application/json; charset=us-ascii" << "\"é\""_ba
                                    << "Request body cannot be encoded as US-ASCII.";
}

void tst_HttpRequest::encodingFailures()
{
    QFETCH(QString, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    const std::size_t before = server->requests().size();
    const HttpOutcome outcome = HttpOutcome::of(
        ApiRequest("1", "r", "POST", server->url("/echo").toStdString(),
                   HeaderMap{{"Content-Type", contentType.toStdString()}}, body.toStdString()));
    QCOMPARE(QString::fromStdString(outcome.error), error);
    QCOMPARE(server->requests().size(), before);
}

QTEST_GUILESS_MAIN(tst_HttpRequest)
#include "tst_http_request.moc"
