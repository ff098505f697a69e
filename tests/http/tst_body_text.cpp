#include "http/HttpLayer.h"
#include "http/MediaType.h"
#include "http/ReceivedResponse.h"

#include <QTest>

using namespace ostrevan;
using namespace Qt::StringLiterals;

// Decoding a received body by its declared character set, and the media types it is read from.
class tst_BodyText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decoding_data();
    void decoding();
    void mediaTypes_data();
    void mediaTypes();
};

void tst_BodyText::decoding_data()
{
    QTest::addColumn<QString>("contentType"); // null: no Content-Type header
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");  // null: decoding fails
    QTest::addColumn<QString>("error");

    const QByteArray cafe = "caf\xC3\xA9"_ba;
    QTest::newRow("no header: Latin-1") << QString() << cafe << "caf\u00C3\u00A9" << "";
    QTest::newRow("json: UTF-8") << "application/json" << cafe << "caf\u00E9" << "";
    QTest::newRow("json with charset latin1") << "application/json; charset=latin1" << cafe
                                              << "caf\u00C3\u00A9" << "";
    QTest::newRow("text without charset: Latin-1") << "text/plain" << cafe << "caf\u00C3\u00A9" << "";
    QTest::newRow("quoted charset, any case") << "text/html; charset=\"UTF-8\"" << cafe
                                              << "caf\u00E9" << "";
    QTest::newRow("registered alias") << "text/plain; charset=csUTF8" << cafe << "caf\u00E9" << "";
    QTest::newRow("unknown charset: Latin-1") << "text/plain; charset=koi8-r" << cafe
                                              << "caf\u00C3\u00A9" << "";
    QTest::newRow("trailing semicolon") << "text/plain; charset=utf-8;" << cafe << "caf\u00E9" << "";
    QTest::newRow("invalid UTF-8") << "text/plain; charset=utf-8" << "a\xC3("_ba << QString()
                                   << "Response body is not valid UTF-8.";
    QTest::newRow("overlong UTF-8") << "application/json" << "\xC0\xAF"_ba << QString()
                                    << "Response body is not valid UTF-8.";
    QTest::newRow("UTF-8 surrogate") << "application/json" << "\xED\xA0\x80"_ba << QString()
                                     << "Response body is not valid UTF-8.";
    QTest::newRow("ASCII above 127") << "text/plain; charset=us-ascii" << cafe << QString()
                                     << "Response body is not valid US-ASCII.";
    QTest::newRow("ASCII alias") << "text/plain; charset=IBM367" << cafe << QString()
                                 << "Response body is not valid US-ASCII.";
    QTest::newRow("not a media type") << "text" << "x"_ba << QString()
                                      << "Invalid media type: text";
}

void tst_BodyText::decoding()
{
    QFETCH(QString, contentType);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, error);
    ReceivedResponse response;
    response.statusCode = 500;
    if (!contentType.isNull())
        response.headers.set("content-type", contentType.toStdString());
    response.bodyBytes = bytes;
    try {
        const std::string decoded = bodyForPluginResponse(response);
        QVERIFY2(!text.isNull(), decoded.c_str());
        QCOMPARE(QString::fromStdString(decoded), text);
    } catch (const std::exception &failure) {
        QVERIFY2(text.isNull(), failure.what());
        QCOMPARE(QString::fromUtf8(failure.what()), error);
    }
}

void tst_BodyText::mediaTypes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written"); // null: not a media type
    QTest::newRow("bare") << "text/plain" << "text/plain";
    QTest::newRow("case and blanks") << "  Text/HTML ;  Level=1 " << "text/html; level=1";
    QTest::newRow("quoted value") << "a/b; x=\"1 \\\"2\\\"\"" << "a/b; x=\"1 \\\"2\\\"\"";
    QTest::newRow("empty parameters") << "a/b;; c=d;" << "a/b; c=d";
    QTest::newRow("no subtype") << "text/" << QString();
    QTest::newRow("no value") << "a/b; c" << QString();
    QTest::newRow("unclosed quote") << "a/b; c=\"d" << QString();
    QTest::newRow("junk after") << "a/b x" << QString();
}

void tst_BodyText::mediaTypes()
{
    QFETCH(QString, input);
    QFETCH(QString, written);
    const auto parsed = MediaType::tryParse(input.toStdString());
    QCOMPARE(parsed.has_value(), !written.isNull());
    if (parsed)
        QCOMPARE(QString::fromStdString(parsed->toString()), written);
}

QTEST_GUILESS_MAIN(tst_BodyText)
#include "tst_body_text.moc"
