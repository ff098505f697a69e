/*
 * Checks how the QA grid turns loosely typed JSON into usable numbers, without drawing anything.
 * Data tables feed cell size, opacity and colour through their readers, and direct calls cover
 * column counts, cell numbers, hidden cells and label rules. The last test exports rectangles into
 * a counting app state, whose event list shows when a save was scheduled.
 */
#include "automation/QaGridSettings.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;

// The QA grid's settings come from plugin data that plugins and users write freely: every
// reading clamps or falls back, and the exported rectangle is written only when it changed.
class tst_QaGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cellSize_data();
    void cellSize();
    void opacity_data();
    void opacity();
    void colour_data();
    void colour();
    void columnsAndCellNumbers();
    void hiddenCellsTakeOnlyTrueBoxNumbers();
    void labelRules();
    void rectExportWritesOnlyChanges();
};

void tst_QaGrid::cellSize_data()
{
    // The state stays JSON text, so a row can tell the number 30 from the string "30".
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<int>("expected");
    // 24 is the fallback for absent or unreadable values; readable numbers are limited to 2 to 96.
    QTest::newRow("absent") << QByteArray("{}") << 24;
    QTest::newRow("1 is raised to 2") << QByteArray(R"({"cellSize":1})") << 2;
    QTest::newRow("200 is cut to 96") << QByteArray(R"({"cellSize":200})") << 96;
    QTest::newRow("13.9 is cut to 13") << QByteArray(R"({"cellSize":13.9})") << 13;
    QTest::newRow("text 30") << QByteArray(R"({"cellSize":"30"})") << 30;
    QTest::newRow("text abc") << QByteArray(R"({"cellSize":"abc"})") << 24;
    // The number 13.9 is cut to 13, but the same value as text is refused whole and gives 24.
    QTest::newRow("text 13.9 is no integer") << QByteArray(R"({"cellSize":"13.9"})") << 24;
    QTest::newRow("negative") << QByteArray(R"({"cellSize":-40})") << 2;
    // Must be limited before it becomes an int, since converting an out-of-range double is
    // undefined.
    QTest::newRow("huge") << QByteArray(R"({"cellSize":1e300})") << 96;
    QTest::newRow("null") << QByteArray(R"({"cellSize":null})") << 24;
}

void tst_QaGrid::cellSize()
{
    QFETCH(QByteArray, state);
    QFETCH(int, expected);
    QCOMPARE(qaGridCellSize(parseJson(state.toStdString())), expected);
}

void tst_QaGrid::opacity_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<double>("expected");
    QTest::newRow("absent") << QByteArray("{}") << 0.85;
    // Percent become a fraction between 0 and 1: 150 is limited to 1.0, and "40.5" gives 0.405.
    QTest::newRow("150 is full") << QByteArray(R"({"opacity":150})") << 1.0;
    QTest::newRow("-5 is none") << QByteArray(R"({"opacity":-5})") << 0.0;
    QTest::newRow("text 40.5") << QByteArray(R"({"opacity":"40.5"})") << 0.405;
    QTest::newRow("unreadable text") << QByteArray(R"({"opacity":"half"})") << 0.85;
}

void tst_QaGrid::opacity()
{
    QFETCH(QByteArray, state);
    QFETCH(double, expected);
    // QCOMPARE allows doubles a tiny relative error, but an expected 0.0 has to be met exactly.
    QCOMPARE(qaGridOpacity(parseJson(state.toStdString())), expected);
}

void tst_QaGrid::colour_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<uint>("expected");
    QTest::newRow("absent") << QByteArray("{}") << 0x33A1FFu;
    QTest::newRow("three digits double") << QByteArray(R"({"color":"#abc"})") << 0xAABBCCu;
    // Surrounding spaces are dropped and the hash is optional.
    QTest::newRow("six without hash") << QByteArray(R"({"color":" 102030 "})") << 0x102030u;
    QTest::newRow("five digits") << QByteArray(R"({"color":"#12345"})") << 0x33A1FFu;
    QTest::newRow("six non-hex") << QByteArray(R"({"color":"#12345g"})") << 0x33A1FFu;
    // A JSON number is not taken as a colour value, so 255 falls back.
    QTest::newRow("not text") << QByteArray(R"({"color":255})") << 0x33A1FFu;
}

void tst_QaGrid::colour()
{
    QFETCH(QByteArray, state);
    QFETCH(uint, expected);
    QCOMPARE(qaGridColor(parseJson(state.toStdString())), expected);
}

void tst_QaGrid::columnsAndCellNumbers()
{
    // 1000 / 24 is 41.67, rounded up, so a cut-off last column counts. Numbers start at 1 and run
    // along the rows: row 1, column 0 is 1 * 42 + 0 + 1 = 43.
    QCOMPARE(qaGridColumnsForWidth(24, 1000), 42);
    QCOMPARE(qaGridCellNumber(1, 0, 42), 43);
    QCOMPARE(qaGridColumnsForWidth(24, 0), 1);
    QCOMPARE(qaGridColumnsForWidth(24, -10), 1);
    // 1e12 / 2 would be 5e11 columns; the count stops at a million.
    QCOMPARE(qaGridColumnsForWidth(2, 1e12), 1'000'000);
}

void tst_QaGrid::hiddenCellsTakeOnlyTrueBoxNumbers()
{
    // A key needs "box" and a number of at least 1, and its value must be the boolean true. That
    // leaves 3 and 12: box7 holds text, and cell5 has another prefix.
    const Json state = parseJson(
        R"({"hidden":{"box3":true,"box4":false,"box0":true,"boxA":true,"box-2":true,
            "box7":"true","box12":true,"cell5":true}})");
    QCOMPARE(qaGridHiddenCells(state), (std::set<std::int64_t>{3, 12}));
    QVERIFY(qaGridHiddenCells(parseJson(R"({"hidden":[1,2]})")).empty());
}

void tst_QaGrid::labelRules()
{
    // No labels below 14 px, every second one from 14 to 21, all of them from 22.
    QVERIFY(!qaGridLabelsShown(13));
    QVERIFY(qaGridLabelsShown(14));
    QCOMPARE(qaGridLabelStride(14), 2);
    QCOMPARE(qaGridLabelStride(21), 2);
    QCOMPARE(qaGridLabelStride(22), 1);
    QCOMPARE(qaGridLabelText(3, 5), std::string("3,5y"));
}

void tst_QaGrid::rectExportWritesOnlyChanges()
{
    CountingAppState state;
    state.pluginData = parseJson(R"({"qaGridPlugin":{"enabled":true,"cellSize":30}})");
    QaGridRectExport exporter(state);

    QVERIFY(exporter.exportRect(QRectF(0, 0, 800, 600)));
    const Json &grid = state.pluginData["qaGridPlugin"];
    // The older keys must survive beside the new rectangle. Its centre is derived: 800 / 2 = 400
    // and 600 / 2 = 300.
    QCOMPARE(jsonText(grid), jsonText(parseJson(
        R"({"enabled":true,"cellSize":30,"overlayRect":{"left":0.0,"top":0.0,"right":800.0,
            "bottom":600.0,"width":800.0,"height":600.0,"centerX":400.0,"centerY":300.0}})")));
    // Written in place: no notification, one scheduled save.
    QCOMPARE(state.notifications(), 0);
    QCOMPARE(state.events, QStringList{QStringLiteral("schedule 120")});

    // The same rectangle again returns false and leaves the event list at one entry.
    QVERIFY(!exporter.exportRect(QRectF(0, 0, 800, 600)));
    QCOMPARE(state.events.size(), 1);

    QVERIFY(exporter.exportRect(QRectF(0, 0, 640, 480)));
    QCOMPARE(state.pluginData["qaGridPlugin"]["overlayRect"]["width"].get<double>(), 640.0);
    QCOMPARE(state.events.size(), 2);

    // A new overlay reports its first rectangle even when it is the stored one.
    exporter.forget();
    QVERIFY(exporter.exportRect(QRectF(0, 0, 640, 480)));
}

// No widgets are made here, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_QaGrid)
#include "tst_qa_grid.moc"
