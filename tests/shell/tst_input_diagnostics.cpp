#include "common/DebugLog.h"
#include "common/FileWrites.h"
#include "common/GlobalInput.h"
#include "shell/InputDiagnostics.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

class tst_InputDiagnostics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startIsTheFirstLine();
    void heldTime();
    void recentEventsKeepTheNewest300();
    void slowFrames_data();
    void slowFrames();
    void keyEvents();
    void loggedKeyLabel_data();
    void loggedKeyLabel();
    void laterEventsDoNotDelayTheFlush();
    void disposeFlushesAndEndsRecording();
    void fileIsTheOwnersOnlyAndStartsAfreshWhenLarge();
    void unusableDirectoryLogsAndRecordingGoesOn();

private:
    QStringList fileLines() const;
    QString logPath() const { return dir->filePath(u"input_diagnostics.jsonl"_s); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<AppState> state;
    QStringList logged;
};

void tst_InputDiagnostics::init()
{
    dir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", dir->path().toUtf8());
    clock = std::make_unique<FakeClock>();
    state = std::make_unique<AppState>();
    logged.clear();
    setLogSink([this](const std::string &line) { logged << QString::fromStdString(line); });
}

void tst_InputDiagnostics::cleanup()
{
    setLogSink({});
    state.reset();
    clock.reset();
}

QStringList tst_InputDiagnostics::fileLines() const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void tst_InputDiagnostics::startIsTheFirstLine()
{
    InputDiagnostics diagnostics(*state, 20ms);
    diagnostics.start();
    QVERIFY(fileLines().isEmpty());
    QTRY_COMPARE(fileLines().size(), 1);
    const Json first = json(fileLines().front().toUtf8());
    QCOMPARE(jsonText(first), uR"({"type":"diagnostics.start","at":"%1",)"
                              uR"("message":"App-local input diagnostics enabled"})"_s
                                  .arg(QString::fromStdString(isoLocal(clock->nowMicros()))));

    // The mirror: enabled, the file, when, and the newest events.
    const Json mirror = state->pluginData.at("inputDiagnostics");
    QCOMPARE(jsonText(mirror["enabled"]), u"true"_s);
    QCOMPARE(QString::fromStdString(mirror["path"].get<std::string>()), logPath());
    QCOMPARE(QString::fromStdString(mirror["updatedAt"].get<std::string>()),
             QString::fromStdString(isoLocal(clock->nowMicros())));
    QCOMPARE(jsonText(mirror["recentEvents"]), jsonText(Json::array({first})));
}

void tst_InputDiagnostics::heldTime()
{
    setLastGlobalInputAt(0);
    InputDiagnostics diagnostics(*state);
    diagnostics.recordPointerEvent("pointer.down", {7, "mouse", 10.5, -3.5, 1});
    QCOMPARE(lastGlobalInputAt(), clock->nowMicros());
    clock->advanceMillis(250);
    diagnostics.recordPointerEvent("pointer.up", {7, "mouse", 12.4, 4.6, 0});
    diagnostics.recordPointerEvent("pointer.up", {8, "touch", 0, 0, 0}); // its press was not seen
    diagnostics.recordPointerEvent("pointer.signal", {7, "mouse", 1, 1, 0});

    const auto &events = diagnostics.recentEvents();
    QCOMPARE(events.size(), 4u);
    auto members = [](Json event) {
        event.erase("at");
        return jsonText(event);
    };
    // Halves round away from zero.
    QCOMPARE(members(events[0]),
             uR"({"type":"pointer.down","pointer":7,"kind":"mouse","x":11,"y":-4,"buttons":1})"_s);
    QCOMPARE(members(events[1]), uR"({"type":"pointer.up","pointer":7,"kind":"mouse","x":12,"y":5,)"
                                 uR"("buttons":0,"heldMs":250})"_s);
    QCOMPARE(members(events[2]),
             uR"({"type":"pointer.up","pointer":8,"kind":"touch","x":0,"y":0,"buttons":0})"_s);
    QCOMPARE(members(events[3]),
             uR"({"type":"pointer.signal","pointer":7,"kind":"mouse","x":1,"y":1,"buttons":0})"_s);
}

void tst_InputDiagnostics::recentEventsKeepTheNewest300()
{
    InputDiagnostics diagnostics(*state, 1h);
    diagnostics.start();
    for (int i = 1; i <= 301; ++i)
        diagnostics.recordDiagnosticEvent("test", {{"n", i}});
    QCOMPARE(diagnostics.recentEvents().size(), 300u);
    QCOMPARE(jsonText(diagnostics.recentEvents().front()["n"]), u"2"_s);
    QCOMPARE(jsonText(diagnostics.recentEvents().back()["n"]), u"301"_s);

    diagnostics.flushDiagnostics();
    const QStringList lines = fileLines();
    QCOMPARE(lines.size(), 302); // the start and every one of the 301
    QVERIFY(lines[1].contains(uR"("n":1})"_s));
    QCOMPARE(state->pluginData.at("inputDiagnostics").at("recentEvents").size(), 300u);
}

void tst_InputDiagnostics::slowFrames_data()
{
    QTest::addColumn<qint64>("totalMicros");
    QTest::addColumn<qint64>("buildMicros");
    QTest::addColumn<qint64>("rasterMicros");
    QTest::addColumn<bool>("recorded");
    QTest::newRow("119/79/79") << qint64(119'999) << qint64(79'999) << qint64(79'999) << false;
    QTest::newRow("total 120") << qint64(120'000) << qint64(0) << qint64(0) << true;
    QTest::newRow("build 80") << qint64(90'000) << qint64(80'000) << qint64(0) << true;
    QTest::newRow("raster 80") << qint64(90'000) << qint64(0) << qint64(80'500) << true;
}

void tst_InputDiagnostics::slowFrames()
{
    QFETCH(qint64, totalMicros);
    QFETCH(qint64, buildMicros);
    QFETCH(qint64, rasterMicros);
    QFETCH(bool, recorded);
    InputDiagnostics diagnostics(*state);
    diagnostics.handleFrameTimings(totalMicros, buildMicros, rasterMicros);
    QCOMPARE(diagnostics.recentEvents().size(), recorded ? 1u : 0u);
    if (!recorded)
        return;
    Json event = diagnostics.recentEvents().front();
    event.erase("at");
    QCOMPARE(jsonText(event), uR"({"type":"frame.slow","totalMs":%1,"buildMs":%2,"rasterMs":%3})"_s
                                  .arg(totalMicros / 1000)
                                  .arg(buildMicros / 1000)
                                  .arg(rasterMicros / 1000));
}

void tst_InputDiagnostics::keyEvents()
{
    InputDiagnostics diagnostics(*state);
    diagnostics.handleKeyEvent("key.down", "A", false);
    diagnostics.handleKeyEvent("key.up", std::nullopt, false);
    diagnostics.handleKeyEvent("key.repeat", "", false);
    QStringList shown;
    for (Json event : diagnostics.recentEvents()) {
        event.erase("at");
        shown << jsonText(event);
    }
    QCOMPARE(shown, (QStringList{
                        uR"({"type":"key.down","logicalKey":"A","physicalKey":null,"synthesized":false})"_s,
                        uR"({"type":"key.up","logicalKey":null,"physicalKey":null,"synthesized":false})"_s,
                        uR"({"type":"key.repeat","logicalKey":null,"physicalKey":null,"synthesized":false})"_s}));
}

void tst_InputDiagnostics::loggedKeyLabel_data()
{
    QTest::addColumn<QString>("name"); // null: the key has no name
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged"); // null: none
    QTest::newRow("a letter") << u"A"_s << u"a"_s << u"character"_s;
    QTest::newRow("a character of another script") << u"\u00c9"_s << u"\u00e9"_s << u"character"_s;
    QTest::newRow("text without a key name") << QString() << u"\u20ac"_s << u"character"_s;
    QTest::newRow("enter") << u"Return"_s << u"\r"_s << u"Return"_s;
    QTest::newRow("tab") << u"Tab"_s << u"\t"_s << u"Tab"_s;
    QTest::newRow("escape") << u"Esc"_s << u"\x1b"_s << u"Esc"_s;
    QTest::newRow("a shortcut") << u"C"_s << u"\x03"_s << u"C"_s;
    QTest::newRow("an arrow") << u"Up"_s << u""_s << u"Up"_s;
    QTest::newRow("no name, no text") << QString() << u""_s << QString();
}

void tst_InputDiagnostics::loggedKeyLabel()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, logged);
    const std::optional<std::string> label = InputDiagnostics::loggedKeyLabel(
        name.isNull() ? std::nullopt : std::optional<std::string>(name.toStdString()), text);
    QCOMPARE(label ? QString::fromStdString(*label) : QString(), logged);
}

void tst_InputDiagnostics::laterEventsDoNotDelayTheFlush()
{
    InputDiagnostics diagnostics(*state, 750ms);
    diagnostics.start();
    QVERIFY(diagnostics.flushTimer().isActive());
    QTest::qWait(200);
    diagnostics.recordDiagnosticEvent("second");
    // Still the first event's timer: restarted, it would have about 750 ms left again.
    QVERIFY(diagnostics.flushTimer().remainingTime() <= 650);
    QTRY_COMPARE_WITH_TIMEOUT(fileLines().size(), 2, 2000);
    QVERIFY(fileLines().front().contains(u"diagnostics.start"_s));
    QVERIFY(!diagnostics.flushTimer().isActive());
}

void tst_InputDiagnostics::disposeFlushesAndEndsRecording()
{
    {
        InputDiagnostics diagnostics(*state, 1h);
        diagnostics.start();
        diagnostics.recordDiagnosticEvent("last");
        diagnostics.dispose();
        QCOMPARE(fileLines().size(), 2);
        diagnostics.recordDiagnosticEvent("after");
        QCOMPARE(diagnostics.pendingCount(), 0u);
    }
    QCOMPARE(fileLines().size(), 2);
    // A second run appends.
    InputDiagnostics next(*state, 1h);
    next.start();
    next.dispose();
    QCOMPARE(fileLines().size(), 3);
}

void tst_InputDiagnostics::fileIsTheOwnersOnlyAndStartsAfreshWhenLarge()
{
    {
        InputDiagnostics diagnostics(*state);
        diagnostics.start();
    }
    QCOMPARE(QFile::permissions(logPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser);

    replaceFileContent(logPath(), std::string(InputDiagnostics::fileSizeLimit, 'x'));
    QFile::setPermissions(logPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadOther);
    InputDiagnostics diagnostics(*state);
    diagnostics.start();
    diagnostics.dispose();
    const QStringList lines = fileLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.front().contains(u"diagnostics.start"_s));
    QVERIFY(!(QFile::permissions(logPath()) & QFileDevice::ReadOther));
}

void tst_InputDiagnostics::unusableDirectoryLogsAndRecordingGoesOn()
{
    replaceFileContent(dir->filePath(u"file"_s), "x");
    qputenv("OSTREVAN_SUPPORT_DIR", dir->filePath(u"file/support"_s).toUtf8());
    setLastGlobalInputAt(0);
    InputDiagnostics diagnostics(*state, 1h);
    diagnostics.start();
    diagnostics.recordPointerEvent("pointer.down", {1, "mouse", 0, 0, 1});
    QCOMPARE(lastGlobalInputAt(), clock->nowMicros());

    diagnostics.flushDiagnostics();
    QCOMPARE(logged.filter(u"Input diagnostics flush failed: "_s).size(), 1);
    QVERIFY(!state->pluginData.contains("inputDiagnostics"));
    diagnostics.recordPointerEvent("pointer.up", {1, "mouse", 0, 0, 0});
    QCOMPARE(diagnostics.recentEvents().size(), 3u);
    QCOMPARE(diagnostics.pendingCount(), 1u);
}

QTEST_GUILESS_MAIN(tst_InputDiagnostics)
#include "tst_input_diagnostics.moc"
