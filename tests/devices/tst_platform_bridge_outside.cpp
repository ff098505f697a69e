#include "devices/PlatformBridgeService.h"
#include "devices/PlatformCalendar.h"
#include "devices/PlatformNetwork.h"
#include "devices/PlatformProcesses.h"
#include "platform/BoundedProcess.h"
#include "support/AwaitTask.h"
#include "support/FakeUriLauncher.h"
#include "support/JsonText.h"
#include "support/LoopbackServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The processes of a process group that still run (zombies, which only wait for their parent
// to collect them, do not count).
int livingMembers(pid_t group)
{
    int living = 0;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toInt(&isPid);
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid pgrp ...: the name may hold blanks, so read after its ")".
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z")
            ++living;
    }
    return living;
}

} // namespace

class tst_PlatformBridgeOutside : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void launchers_data();
    void launchers();
    void openUri();
    void calendarEventFile();
    void contactCardFile();
    void privateDirectoryIsChecked();
    void dateValue_data();
    void dateValue();
    void processRun();
    void processLimits();
    void processOutputIsCapped();
    void snapshots();
    void httpProbe();
    void httpProbeLimits();
    void dnsAndInterfaces();

private:
    Json run(const QByteArray &action) { return run(json(action)); }
    Json run(Json action)
    {
        return awaitTask(PlatformBridgeService::instance().run(std::move(action)));
    }
    QString script(const QString &name, const QByteArray &body);

    // The system's temporary directory for the whole test: the private directory goes there.
    QTemporaryDir temporaryRoot;
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_PlatformBridgeOutside::initTestCase()
{
    QVERIFY(temporaryRoot.isValid());
    qputenv("TMPDIR", temporaryRoot.path().toUtf8());
}

void tst_PlatformBridgeOutside::init()
{
    dir = std::make_unique<QTemporaryDir>(temporaryRoot.filePath(u"case-XXXXXX"_s));
}

QString tst_PlatformBridgeOutside::script(const QString &name, const QByteArray &body)
{
    const QString path = dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0)
        qFatal("cannot write %s", qPrintable(path));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

void tst_PlatformBridgeOutside::launchers_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("uri");
    QTest::newRow("mail to two, subject only")
        << R"({"operation":"composeEmail","to":"a@example.com, b@example.com","subject":"Hello World","body":""})"_ba
        << u"mailto:a@example.com,b@example.com?subject=Hello+World"_s;
    QTest::newRow("mail query in order, form-encoded")
        << R"({"operation":"email","to":["ä@x.org"],"bcc":"d@x.org","cc":["c@x.org","e@x.org"],"body":"a&b=c d~"})"_ba
        << u"mailto:%C3%A4@x.org?body=a%26b%3Dc+d~&cc=c%40x.org%2Ce%40x.org&bcc=d%40x.org"_s;
    QTest::newRow("mail without recipients")
        << R"({"operation":"mail.compose","subject":"x"})"_ba << u"mailto:?subject=x"_s;
    QTest::newRow("sms without a body")
        << R"({"operation":"composeSms","to":"+15550001, +15550002"})"_ba
        << u"sms:+15550001,+15550002"_s;
    QTest::newRow("sms body as a component")
        << "{\"operation\":\"sms\",\"to\":[\"+1555\"],\"body\":\"hi there!(*)\"}"_ba
        << u"sms:+1555?body=hi%20there!(*)"_s;
    QTest::newRow("dial falls back to to")
        << R"({"operation":"tel","number":null,"to":" +1 555 "})"_ba << u"tel:+1%20555"_s;
}

void tst_PlatformBridgeOutside::launchers()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, uri);
    FakeUriLauncher launcher;
    const Json result = run(action);
    QCOMPARE(jsonText(result["uri"]), jsonText(Json(uri.toStdString())));
    QCOMPARE(jsonText(result["launched"]), u"true"_s);
    QCOMPARE(
        jsonText(result["note"]),
        uR"("This opens the OS handler when one is installed; it does not read account data.")"_s);
    QCOMPARE(QString::fromStdString(launcher.launched.at(0)), uri);
}

void tst_PlatformBridgeOutside::openUri()
{
    // Without a handler the launch is refused, which is no failure.
    Json result = run(Json{{"operation", "openUri"}, {"url", "  https://example.com/a?b=1  "}});
    QCOMPARE(jsonText(result["ok"]), u"true"_s);
    QCOMPARE(result["url"].get<std::string>(), std::string("https:/") + "/example.com/a?b=1");
    QCOMPARE(jsonText(result["launched"]), u"false"_s);
    for (const char *bad : {"example.com", "", "https://exa mple.com"}) {
        result = run(Json{{"operation", "url.open"}, {"url", bad}});
        QCOMPARE(jsonText(result["error"]), uR"("A valid URI with a scheme is required.")"_s);
    }
    QCOMPARE(jsonText(run(R"({"operation":"phone.dial"})"_ba)["error"]),
             uR"("number is required.")"_s);
}

void tst_PlatformBridgeOutside::calendarEventFile()
{
    const Json result = run(R"({"operation":"calendarEvent","title":"A;B,C\\x\r\n\nD",
        "start":"2024-05-01T10:00:00Z","end":"20240501T113000+0100",
        "description":"line 1\r\nline 2\rx","location":"","uid":"u,1"})"_ba);
    QCOMPARE(jsonText(result["title"]), uR"("A;B,C\\x D")"_s);
    QCOMPARE(jsonText(result["start"]), uR"("2024-05-01T10:00:00.000Z")"_s);
    QCOMPARE(jsonText(result["end"]), uR"("2024-05-01T10:30:00.000Z")"_s);
    QCOMPARE(jsonText(result["opened"]), u"false"_s);
    const QString content = QString::fromStdString(result["content"].get<std::string>());
    QString stampless = content;
    stampless.replace(QRegularExpression(u"DTSTAMP:\\d{8}T\\d{6}Z\r\n"_s), u"DTSTAMP:*\r\n"_s);
    QCOMPARE(stampless,
             u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrevan//Platform Bridge//EN\r\n"
             "BEGIN:VEVENT\r\nUID:u\\,1\r\nDTSTAMP:*\r\nDTSTART:20240501T100000Z\r\n"
             "DTEND:20240501T103000Z\r\nSUMMARY:A\\;B\\,C\\\\x D\r\n"
             "DESCRIPTION:line 1\\nline 2\rx\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"_s);

    // The file: fixed name, private directory, readable by this user only, the same bytes.
    const QString path = QString::fromStdString(result["path"].get<std::string>());
    QCOMPARE(path, temporaryRoot.filePath(u"ostrevan-%1/ostrevan_event.ics"_s.arg(::getuid())));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), content);
    struct stat entry
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &entry), 0);
    QCOMPARE(int(entry.st_mode & 0777), 0600);

    // Without start and end: now and an hour later; opening hands the file's URI over.
    FakeUriLauncher launcher;
    const Json defaults = run(R"({"operation":"calendar.open","end":"not a date"})"_ba);
    QCOMPARE(jsonText(defaults["title"]), uR"("Ostrevan event")"_s);
    QCOMPARE(jsonText(defaults["opened"]), u"true"_s);
    QCOMPARE(QString::fromStdString(launcher.launched.at(0)),
             QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    const QString text = QString::fromStdString(defaults["content"].get<std::string>());
    const auto stamp = [&text](const QString &name) {
        const QRegularExpressionMatch match =
            QRegularExpression(name + u":(\\d{8}T\\d{6})Z"_s).match(text);
        return QDateTime::fromString(match.captured(1), u"yyyyMMdd'T'HHmmss"_s);
    };
    QCOMPARE(stamp(u"DTSTART"_s).secsTo(stamp(u"DTEND"_s)), 3600);
    QVERIFY(std::abs(stamp(u"DTSTART"_s).secsTo(stamp(u"DTSTAMP"_s))) <= 1);
}

void tst_PlatformBridgeOutside::contactCardFile()
{
    Json result = run(R"({"operation":"contactCard","name":" Jane\nDoe "})"_ba);
    QCOMPARE(jsonText(result["content"]),
             uR"("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nEND:VCARD\r\n")"_s);
    result = run(
        R"({"operation":"contact.vcard","organization":"A, Inc.","email":"j@x.org","phone":"+1 555"})"_ba);
    QCOMPARE(jsonText(result["name"]), uR"("Ostrevan Contact")"_s);
    QCOMPARE(
        jsonText(result["content"]),
        uR"("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ostrevan Contact\r\nORG:A\\, Inc.\r\nEMAIL:j@x.org\r\nTEL:+1 555\r\nEND:VCARD\r\n")"_s);
    QVERIFY(result["path"].get<std::string>().ends_with("/ostrevan_contact.vcf"));
}

void tst_PlatformBridgeOutside::privateDirectoryIsChecked()
{
    // A directory another account could enter is refused before anything is written into it.
    const QString planted = temporaryRoot.filePath(u"ostrevan-%1"_s.arg(::getuid()));
    QDir(planted).removeRecursively();
    QVERIFY(QDir().mkpath(planted));
    QVERIFY(::chmod(QFile::encodeName(planted).constData(), 0777) == 0);
    const Json result = run(R"({"operation":"contactCard","name":"x"})"_ba);
    const bool refused =
        result["ok"] == Json(false) &&
        result["error"].get<std::string>().find("open to other users") != std::string::npos;
    const bool written = QFile::exists(QDir(planted).filePath(u"ostrevan_contact.vcf"_s));
    QDir(planted).removeRecursively();
    QVERIFY2(refused, qPrintable(jsonText(result)));
    QVERIFY(!written);
}

void tst_PlatformBridgeOutside::dateValue_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("utc"); // empty: does not parse; "local:<text>": a local time
    QTest::newRow("date only is local midnight")
        << R"("2024-05-01")"_ba << u"local:2024-05-01T00:00:00"_s;
    QTest::newRow("basic date and time")
        << R"("20240501T1000")"_ba << u"local:2024-05-01T10:00:00"_s;
    QTest::newRow("space, fraction, Z")
        << R"("2024-05-01 10:00:00.5Z")"_ba << u"2024-05-01T10:00:00.500Z"_s;
    QTest::newRow("hours offset") << R"("2024-05-01T10+02")"_ba << u"2024-05-01T08:00:00.000Z"_s;
    QTest::newRow("offset with colon")
        << R"("2024-05-01T10:15-01:30")"_ba << u"2024-05-01T11:45:00.000Z"_s;
    QTest::newRow("number read as text") << "20240501"_ba << u"local:2024-05-01T00:00:00"_s;
    QTest::newRow("month 13") << R"("2024-13-01")"_ba << QString();
    QTest::newRow("mixed date forms") << R"("2024-0501")"_ba << QString();
    QTest::newRow("zone without a time") << R"("2024-05-01Z")"_ba << QString();
    QTest::newRow("words") << R"("tomorrow")"_ba << QString();
    QTest::newRow("null") << "null"_ba << QString();
}

void tst_PlatformBridgeOutside::dateValue()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, utc);
    const std::optional<PlatformCalendar::DateValue> parsed =
        PlatformCalendar::dateValue(json(value));
    QCOMPARE(parsed.has_value(), !utc.isEmpty());
    if (!parsed)
        return;
    if (utc.startsWith(u"local:"_s)) {
        QVERIFY(!parsed->hasZone);
        QCOMPARE(parsed->instant.toString(Qt::ISODate), utc.mid(6));
    } else {
        QVERIFY(parsed->hasZone);
        QCOMPARE(parsed->instant.toUTC().toString(Qt::ISODateWithMs), utc);
    }
}

void tst_PlatformBridgeOutside::processRun()
{
    const QString echo = script(u"echo.sh"_s, R"(printf '%s|' "$@"; echo oops >&2; exit 3)");
    Json result = run(Json{{"operation", "processRun"},
                           {"executable", " " + echo.toStdString() + " "},
                           {"arguments", json(R"(["a b", null, "", 7, "$HOME;ls"])")}});
    QCOMPARE(jsonText(result["ok"]), u"true"_s);
    QCOMPARE(jsonText(result["executable"]), jsonText(Json(echo.toStdString())));
    QCOMPARE(jsonText(result["arguments"]), uR"(["a b","","","7","$HOME;ls"])"_s);
    QCOMPARE(jsonText(result["exitCode"]), u"3"_s);
    QCOMPARE(jsonText(result["stdout"]), uR"("a b|||7|$HOME;ls|")"_s);
    QCOMPARE(jsonText(result["stderr"]), uR"("oops\n")"_s);

    // A text is no argument list: the program runs without arguments (printf then writes its
    // format once).
    result = run(Json{
        {"operation", "process.run"}, {"executable", echo.toStdString()}, {"arguments", "x y"}});
    QCOMPARE(jsonText(result["stdout"]), uR"("|")"_s);
    QCOMPARE(jsonText(result["arguments"]), u"[]"_s);

    result = run(Json{{"operation", "processRun"},
                      {"executable", dir->filePath(u"missing"_s).toStdString()}});
    QCOMPARE(jsonText(result["ok"]), u"false"_s);
    QVERIFY(result["error"].get<std::string>().find("Cannot start") != std::string::npos);
    QCOMPARE(jsonText(run(R"({"operation":"processRun","executable":"  "})"_ba)["error"]),
             uR"("executable is required.")"_s);
}

void tst_PlatformBridgeOutside::processLimits()
{
    // One "second" of 50 ms: 100 is clamped to 30 (1.5 s), 0 to 1 (50 ms).
    const PlatformProcesses processes(std::chrono::milliseconds(50));
    const QString pidFile = dir->filePath(u"pid"_s);
    const QString sleeper =
        script(u"sleeper.sh"_s, "echo $$ > '" + pidFile.toUtf8() + "'\nsleep 30 &\nsleep 30\n");
    const std::pair<int, std::pair<int, int>> limits[] = {{100, {1400, 8000}}, {0, {0, 1400}}};
    for (const auto &[seconds, window] : limits) {
        QFile::remove(pidFile);
        QElapsedTimer clock;
        clock.start();
        QString failure;
        try {
            awaitTask(processes.processRun(
                Json{{"executable", sleeper.toStdString()}, {"timeoutSeconds", seconds}}));
        } catch (const std::exception &error) {
            failure = QString::fromStdString(error.what());
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(failure.contains(u"timed out"_s), qPrintable(failure));
        QVERIFY2(took >= window.first && took < window.second, qPrintable(QString::number(took)));
        // The script and the sleeps it started are gone: their group has no member left.
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly)) {
            const pid_t group = pid_t(file.readAll().trimmed().toLongLong());
            QVERIFY(group > 0);
            QTRY_COMPARE_WITH_TIMEOUT(livingMembers(group), 0, 2000);
        } else {
            QCOMPARE(seconds, 0); // killed before it could write its id
        }
    }
}

void tst_PlatformBridgeOutside::processOutputIsCapped()
{
    const PlatformProcesses processes(std::chrono::seconds(1), 1000);
    const Json result = awaitTask(processes.processRun(Json{{"executable", "yes"}}));
    const std::string out = result["stdout"].get<std::string>();
    QCOMPARE(out.size(), std::size_t(1000) + std::string(outputTruncatedMark).size());
    QVERIFY(out.starts_with("y\ny\n"));
    QVERIFY(out.ends_with(outputTruncatedMark));
    QCOMPARE(jsonText(result["exitCode"]), u"-1"_s);
}

void tst_PlatformBridgeOutside::snapshots()
{
    // This machine has none of the Windows programs: each records its failure, the whole is ok.
    qputenv("PATH", dir->path().toUtf8());
    const Json result = run(R"({"operation":"windows.snapshot"})"_ba);
    qputenv("PATH", "/usr/local/bin:/usr/bin:/bin");
    QCOMPARE(jsonText(result["ok"]), u"true"_s);
    const Json &commands = result["windows"]["commands"];
    QStringList keys;
    for (const auto &[key, value] : commands.items()) {
        keys << QString::fromStdString(key);
        QVERIFY(value.contains("error"));
    }
    QCOMPARE(keys,
             QStringList({u"systeminfo"_s, u"computerInfo"_s, u"networkAdapters"_s, u"battery"_s}));
    QVERIFY(result["windows"]["environmentKeys"].is_array());

    const Json android = run(R"({"operation":"android.api"})"_ba);
    QCOMPARE(jsonText(android["unsupported"]), u"true"_s);
    QCOMPARE(jsonText(android["error"]), uR"("Android API snapshot is Android-only.")"_s);
}

void tst_PlatformBridgeOutside::httpProbe()
{
    LoopbackServer server;
    server.respond(
        "/page",
        {200, {{"X-Twice", "a"}, {"x-twice", "b"}}, std::string(70'000, 'z'), {}, 0, {}, {}, true});
    server.redirect("/moved", 302, "/page");
    Json result = run(Json{{"operation", "httpProbe"},
                           {"url", server.url("/moved").toStdString()},
                           {"httpMethod", "get"}});
    QVERIFY2(result["ok"] == Json(true), qPrintable(jsonText(result)));
    QCOMPARE(jsonText(result["method"]), uR"("GET")"_s);
    QCOMPARE(jsonText(result["statusCode"]), u"200"_s);
    QCOMPARE(jsonText(result["bodyBytes"]), u"70000"_s);
    QCOMPARE(jsonText(result["headers"]["x-twice"]), uR"("a,b")"_s);
    QVERIFY(result["elapsedMilliseconds"].is_number_integer());

    // Any other method sends HEAD; a 404 is a result like any other.
    result = run(Json{
        {"operation", "http"}, {"url", server.url("/none").toStdString()}, {"methodName", "POST"}});
    QCOMPARE(jsonText(result["method"]), uR"("HEAD")"_s);
    QCOMPARE(jsonText(result["statusCode"]), u"404"_s);
    QVERIFY(!result.contains("bodyBytes"));
    QCOMPARE(QString::fromStdString(server.requests().back().method), u"HEAD"_s);

    const Json hostless =
        run(Json{{"operation", "httpProbe"}, {"url", std::string("http:/") + "/"}});
    QCOMPARE(jsonText(hostless["error"]), uR"("A valid absolute URL is required.")"_s);
    QCOMPARE(jsonText(run(R"({"operation":"httpProbe","url":"/relative"})"_ba)["error"]),
             uR"("A valid absolute URL is required.")"_s);
}

void tst_PlatformBridgeOutside::httpProbeLimits()
{
    LoopbackServer server;
    for (int hop = 0; hop < 6; ++hop)
        server.redirect("/r" + std::to_string(hop), 302, "/r" + std::to_string(hop + 1));
    server.respond("/r6", {200, {}, "end"});
    server.respond("/r1end", {200, {}, "end"});
    Json result = run(Json{{"operation", "httpProbe"}, {"url", server.url("/r0").toStdString()}});
    QCOMPARE(jsonText(result["ok"]), u"false"_s);
    QVERIFY(result["error"].get<std::string>().find("redirects") != std::string::npos);
    result = run(Json{{"operation", "httpProbe"}, {"url", server.url("/r1").toStdString()}});
    QCOMPARE(jsonText(result["statusCode"]), u"200"_s); // five redirects are followed

    // A reply that stalls ends at the limit.
    server.respond("/stall", {200, {}, "x", std::chrono::milliseconds(5000)});
    PlatformNetwork::Limits limits;
    limits.httpProbe = std::chrono::milliseconds(300);
    const PlatformNetwork network(limits);
    QElapsedTimer clock;
    clock.start();
    QString failure;
    try {
        awaitTask(network.httpProbe(Json{{"url", server.url("/stall").toStdString()}}));
    } catch (const std::exception &error) {
        failure = QString::fromStdString(error.what());
    }
    QVERIFY2(failure.contains(u"timed out"_s), qPrintable(failure));
    QVERIFY(clock.elapsed() < 3000);
}

void tst_PlatformBridgeOutside::dnsAndInterfaces()
{
    Json result = run(R"({"operation":"dns","host":" 127.0.0.1 "})"_ba);
    QCOMPARE(jsonText(result["addresses"]),
             uR"([{"address":"127.0.0.1","host":"127.0.0.1","type":"IPv4"}])"_s);
    result = run(R"({"operation":"dnsLookup","host":"localhost"})"_ba);
    QVERIFY2(result["ok"] == Json(true), qPrintable(jsonText(result)));
    QVERIFY(!result["addresses"].empty());
    QCOMPARE(jsonText(result["addresses"][0]["host"]), uR"("localhost")"_s);
    QCOMPARE(jsonText(run(R"({"operation":"dns"})"_ba)["error"]), uR"("host is required.")"_s);
    QCOMPARE(jsonText(run(R"({"operation":"dns","host":"no-such-host.invalid"})"_ba)["ok"]),
             u"false"_s);

    result = run(R"({"operation":"wifi"})"_ba);
    QCOMPARE(jsonText(result["ok"]), u"true"_s);
    for (const Json &interface : result["interfaces"]) {
        QVERIFY(!interface["addresses"].empty());
        for (const Json &address : interface["addresses"]) {
            QCOMPARE(jsonText(address["isLoopback"]), u"false"_s);
            QVERIFY(address["address"] != Json("127.0.0.1"));
        }
    }
}

QTEST_GUILESS_MAIN(tst_PlatformBridgeOutside)
#include "tst_platform_bridge_outside.moc"
