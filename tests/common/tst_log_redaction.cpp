#include "common/DebugLog.h"
#include "common/LogRedaction.h"

#include <QLoggingCategory>
#include <QTest>

#include <string>
#include <vector>

using namespace ostrevan;

// Masking of keys and tokens in log text, the cut of long lines, and that every debug line
// passes through both.
class tst_LogRedaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void masking_data();
    void masking();
    void shortening_data();
    void shortening();
    void everyDebugLineIsMasked();
    void disabledDebugLinesAreNotMasked();
    void sourceMasking_data();
    void sourceMasking();
    void urlMasking_data();
    void urlMasking();
};

void tst_LogRedaction::masking_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("project key keeps its prefix")
        << "key sk-proj-Ab_9-xYz done" << "key sk-proj-[REDACTED] done";
    QTest::newRow("secret key of 16") << "sk-abcdefghijklmnop." << "sk-[REDACTED].";
    QTest::newRow("secret key of 15 stays") << "sk-abcdefghijklmno" << "sk-abcdefghijklmno";
    QTest::newRow("two keys") << "sk-0123456789abcdefXY and sk-proj-q"
                              << "sk-[REDACTED] and sk-proj-[REDACTED]";
    QTest::newRow("bearer in any case") << "Authorization: bearer   eyJ.a-b_c~rest"
                                        << "Authorization: Bearer [REDACTED]~rest";
    QTest::newRow("bearer inside an authorization member")
        << R"({"Authorization": "Bearer abc.def", "x": 1})"
        << R"({"Authorization": "[REDACTED]", "x": 1})";
    QTest::newRow("x-api-key member") << R"({"X-API-KEY":"k1"})" << R"({"X-API-KEY":"[REDACTED]"})";
    QTest::newRow("apiKey member in any case, spaced")
        << R"({"APIKEY" :  "secret value"})" << R"({"APIKEY" :  "[REDACTED]"})";
    QTest::newRow("unclosed member value") << R"("apiKey":"cut off)" << R"("apiKey":"[REDACTED])";
    QTest::newRow("empty value stays") << R"({"apiKey":""})" << R"({"apiKey":""})";
    QTest::newRow("nothing secret") << "GET https://example.org/ 200" << "GET https://example.org/ 200";
    QTest::newRow("bearer in capitals") << "BEARER t0k.en" << "Bearer [REDACTED]";
    QTest::newRow("authorization member in capitals")
        << R"({"AUTHORIZATION":"Basic x"})" << R"({"AUTHORIZATION":"[REDACTED]"})";
    QTest::newRow("a line with other letters is masked too")
        << QString::fromUtf8("Grüße sk-abcdefghijklmnopq") << QString::fromUtf8("Grüße sk-[REDACTED]");
}

void tst_LogRedaction::masking()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(redactSecretsForLog(input.toStdString(), 1200)), expected);
}

void tst_LogRedaction::shortening_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("expected");

    QTest::newRow("1300 characters") << QString(1300, 'a') << 1200
                                     << QString(1200, 'a') + "... [truncated 1300 chars]";
    QTest::newRow("exactly the maximum") << QString(1200, 'a') << 1200 << QString(1200, 'a');
    QTest::newRow("n counts the masked text")
        << "Bearer " + QString(100, 't') + " tail" << 10
        << "Bearer [RE... [truncated 22 chars]";
    QTest::newRow("never splits a character") << QString::fromUtf8("\xF0\x9F\x98\x80\xC3\xA9xyz")
                                              << 2 << QString::fromUtf8("\xF0\x9F\x98\x80\xC3\xA9") +
                                                          "... [truncated 5 chars]";
}

void tst_LogRedaction::shortening()
{
    QFETCH(QString, input);
    QFETCH(int, maxLength);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(redactSecretsForLog(input.toStdString(), maxLength)), expected);
}

void tst_LogRedaction::everyDebugLineIsMasked()
{
    std::vector<std::string> lines;
    setLogSink([&lines](const std::string &line) { lines.push_back(line); });
    debugPrint("token Bearer abc");
    safeDebugPrint(std::string(1250, 'x'));
    setLogSink({});

    QCOMPARE(lines.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(lines[0]), "token Bearer [REDACTED]");
    QCOMPARE(QString::fromStdString(lines[1]),
             QString(kLogLineMaxLength, 'x') + "... [truncated 1250 chars]");
}

void tst_LogRedaction::disabledDebugLinesAreNotMasked()
{
    int masked = 0;
    setLogRedactor([&masked](std::string_view line) {
        ++masked;
        return std::string(line);
    });
    QLoggingCategory::setFilterRules(QStringLiteral("ostrevan.debug=false"));
    QVERIFY(!debugLogEnabled());
    debugPrint("nobody reads this");
    QCOMPARE(masked, 0);

    QLoggingCategory::setFilterRules(QStringLiteral("ostrevan.debug=true"));
    QVERIFY(debugLogEnabled());
    debugPrint("this one is read");
    QCOMPARE(masked, 1);

    // A test sink receives lines whatever the category says.
    QLoggingCategory::setFilterRules(QStringLiteral("ostrevan.debug=false"));
    std::vector<std::string> received;
    setLogSink([&received](const std::string &line) { received.push_back(line); });
    QVERIFY(debugLogEnabled());
    debugPrint("to the sink");
    QCOMPARE(masked, 2);
    QCOMPARE(received.size(), std::size_t(1));

    setLogSink({});
    QLoggingCategory::setFilterRules(QString());
    setLogRedactor([](std::string_view line) { return redactSecretsForLog(line, kLogLineMaxLength); });
}

void tst_LogRedaction::sourceMasking_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("object member, unquoted name")
        << "const c = { apiKey: 'abc123', url: 'x' };"
        << "const c = { apiKey: '[REDACTED]', url: 'x' };";
    QTest::newRow("variable whose name ends in token")
        << "let githubToken = \"ghp_1\";" << "let githubToken = \"[REDACTED]\";";
    QTest::newRow("quoted header name with a bearer value")
        << "headers: { 'Authorization': `Bearer xyz` }"
        << "headers: { 'Authorization': `[REDACTED]` }";
    QTest::newRow("password and client secret")
        << "password: \"p\", client_secret: \"s\"" << "password: \"[REDACTED]\", client_secret: \"[REDACTED]\"";
    QTest::newRow("a plain key member stays") << "key: 'pluginDirectoryScan'"
                                              << "key: 'pluginDirectoryScan'";
    QTest::newRow("log maskings apply too") << "const k = 'sk-abcdefghijklmnopqrst';"
                                            << "const k = 'sk-[REDACTED]';";
}

void tst_LogRedaction::sourceMasking()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(redactSecretsInSource(input.toStdString())), expected);
}

void tst_LogRedaction::urlMasking_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("secret-looking names, any case")
        << "https://h/p?api_key=a1&Token=t2&page=2&access_token=x&sig=s"
        << "https://h/p?api_key=[REDACTED]&Token=[REDACTED]&page=2&access_token=[REDACTED]&sig=s";
    QTest::newRow("encoded name, fragment kept")
        << "http://h/?client%5Fsecret=abc#top" << "http://h/?client%5Fsecret=[REDACTED]#top";
    QTest::newRow("empty value and plain names stay")
        << "http://h/?key=&q=token" << "http://h/?key=&q=token";
    QTest::newRow("no query") << "http://h/token/abc" << "http://h/token/abc";
    QTest::newRow("user information password")
        << "http://alice:pw@host/p?q=1" << "http://alice:[REDACTED]@host/p?q=1";
    QTest::newRow("password with @ and no path")
        << "https://bob:p@ss@h" << "https://bob:[REDACTED]@h";
    QTest::newRow("user without password stays") << "http://alice@host/" << "http://alice@host/";
    QTest::newRow("@ after the authority stays")
        << "http://h/a:b@c?x=1" << "http://h/a:b@c?x=1";
}

void tst_LogRedaction::urlMasking()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(redactUrlForLog(url.toStdString())), expected);
}

QTEST_GUILESS_MAIN(tst_LogRedaction)
#include "tst_log_redaction.moc"
