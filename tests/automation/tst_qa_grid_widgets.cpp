/*
 * Draws the grid and robot overlays from plugin data and checks the resulting pixels, mostly
 * through grab() without a shown window. Two tests do show a window: one sends a click through
 * both overlays to a button below, the other follows the rectangle that the grid writes back into
 * the plugin data. The overlays refer to the counting app state that init() makes afresh. Tests
 * that change the data under a living overlay call notifyListeners() afterwards.
 */
#include "automation/widgets/InAppRobotOverlay.h"
#include "automation/widgets/QaGridOverlay.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace ostrevan;
using namespace ostrevan::testing;

// The two overlays drawn offscreen and read back pixel by pixel: the numbered grid with its
// erased cells and thinned labels, the robot's pointer, and both letting clicks through.
class tst_QaGridWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void aRowOf1000PixelsHolds42CellsOf24();
    void hiddenCellsAreTransparent();
    void invalidHiddenEntriesChangeNothing();
    void labelsThinOutAt22AndVanishBelow14_data();
    void labelsThinOutAt22AndVanishBelow14();
    void clicksPassThroughBothOverlays();
    void overlayRectIsExportedAndFollowsResizes();
    void robotPointerDefaultsToPoint48();
    void robotTrailNeedsTwoPoints();

private:
    QImage grid(const QByteArray &state, QSize size);
    // Whether any pixel inside the cell (away from its lines) is drawn.
    static bool cellInteriorDrawn(const QImage &image, int edge, int column, int row);
    // Must outlive the overlays that refer to it. They are locals of a test or children of its
    // window, so they are gone before cleanup() resets it.
    std::unique_ptr<CountingAppState> state;
};

void tst_QaGridWidgets::init()
{
    state = std::make_unique<CountingAppState>();
}

void tst_QaGridWidgets::cleanup()
{
    state.reset();
}

// Stores the settings first and then builds a short-lived overlay on them, so each call draws from
// fresh settings. Format_ARGB32 is not premultiplied, so colour channels can be read as they are,
// and alpha 0 means that nothing is left at that pixel.
QImage tst_QaGridWidgets::grid(const QByteArray &settings, QSize size)
{
    state->pluginData["qaGridPlugin"] = json(settings);
    QaGridOverlay overlay(*state);
    overlay.resize(size);
    return overlay.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Scans from 2 px inside the left and top edge to 2 px before the next cell, so that grid lines do
// not count and a hit means a label. For an edge of 30, column 2 covers x 62 to 88.
bool tst_QaGridWidgets::cellInteriorDrawn(const QImage &image, int edge, int column, int row)
{
    for (int y = row * edge + 2; y < row * edge + edge - 1; ++y) {
        for (int x = column * edge + 2; x < column * edge + edge - 1; ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
        }
    }
    return false;
}

void tst_QaGridWidgets::aRowOf1000PixelsHolds42CellsOf24()
{
    // Erasing box43 must clear the first cell of the second row: 42 cells to a row.
    const QImage image =
        grid(R"({"enabled":true,"cellSize":24,"hidden":{"box43":true}})", QSize(1000, 100));
    // With 41 columns, box43 would be the second cell of this row and the line at x 0 would
    // remain.
    QCOMPARE(qAlpha(image.pixel(0, 36)), 0);  // its left line
    QCOMPARE(qAlpha(image.pixel(12, 24)), 0); // its top line
    QVERIFY(qAlpha(image.pixel(0, 12)) > 0);  // the first row keeps its lines
    QVERIFY(qAlpha(image.pixel(24, 36)) > 0); // so does box44
    // 41 * 24 = 984, so the last column has just 16 of its 24 px, yet it counts as a cell.
    QVERIFY(qAlpha(image.pixel(984, 12)) > 0); // the 42nd cell of the first row is not erased
}

void tst_QaGridWidgets::hiddenCellsAreTransparent()
{
    const QImage image = grid(
        R"({"enabled":true,"cellSize":30,"color":"#ff0000","opacity":100,"hidden":{"box2":true}})",
        QSize(90, 60));
    // 90 px hold three columns of 30, so box2 spans x 30 to 59. Its own left and top lines must go
    // too; the line at x 60 belongs to box3.
    for (int y = 0; y < 30; ++y) {
        for (int x = 30; x < 60; ++x)
            QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    }
    // Its neighbours keep their lines and labels, in the grid's colour at full opacity.
    const QRgb line = image.pixel(0, 15);
    QVERIFY(qAlpha(line) > 0);
    QCOMPARE(qRed(line), 255);
    // Channels are never negative, so a sum of 0 means that both are 0.
    QCOMPARE(qGreen(line) + qBlue(line), 0);
    QVERIFY(cellInteriorDrawn(image, 30, 0, 0));
    QVERIFY(cellInteriorDrawn(image, 30, 2, 0));
}

void tst_QaGridWidgets::invalidHiddenEntriesChangeNothing()
{
    // At the default size of 24 this is 5 by 3 cells, so box999 names a cell that does not exist.
    // The other entries are false, zero or no number.
    const QImage plain = grid(R"({"enabled":true})", QSize(120, 72));
    const QImage odd = grid(
        R"({"enabled":true,"hidden":{"box1":false,"box0":true,"boxA":true,"box999":true}})",
        QSize(120, 72));
    QCOMPARE(odd, plain);
}

void tst_QaGridWidgets::labelsThinOutAt22AndVanishBelow14_data()
{
    QTest::addColumn<int>("edge");
    QTest::addColumn<bool>("first");   // column 0, row 0
    QTest::addColumn<bool>("second");  // column 1, row 0
    QTest::addColumn<bool>("third");   // column 2, row 0
    QTest::addColumn<bool>("nextRow"); // column 0, row 1
    QTest::newRow("13: none") << 13 << false << false << false << false;
    // Rows are thinned as well as columns: with a stride of 2, column 0 has no label in row 1.
    QTest::newRow("14: every second") << 14 << true << false << true << false;
    QTest::newRow("21: every second") << 21 << true << false << true << false;
    QTest::newRow("22: every cell") << 22 << true << true << true << true;
}

void tst_QaGridWidgets::labelsThinOutAt22AndVanishBelow14()
{
    QFETCH(int, edge);
    QFETCH(bool, first);
    QFETCH(bool, second);
    QFETCH(bool, third);
    QFETCH(bool, nextRow);
    // Four by three cells keep the probed ones, up to column 2 and row 1, wholly inside the image
    // at every edge length. The appended brace closes the JSON object.
    const QImage image = grid(QByteArray(R"({"enabled":true,"opacity":100,"cellSize":)") +
                                  QByteArray::number(edge) + "}",
                              QSize(edge * 4, edge * 3));
    QCOMPARE(cellInteriorDrawn(image, edge, 0, 0), first);
    QCOMPARE(cellInteriorDrawn(image, edge, 1, 0), second);
    QCOMPARE(cellInteriorDrawn(image, edge, 2, 0), third);
    QCOMPARE(cellInteriorDrawn(image, edge, 0, 1), nextRow);
}

void tst_QaGridWidgets::clicksPassThroughBothOverlays()
{
    // The robot points at (100, 40), the very spot clicked below, so both overlays lie over the
    // button there.
    state->pluginData = json(R"({"qaGridPlugin":{"enabled":true},
                                 "uiRobot":{"visible":true,"x":100,"y":40,"label":"here"}})");
    QWidget window;
    window.resize(300, 200);
    auto *button = new QPushButton(QStringLiteral("Below"), &window);
    button->setGeometry(50, 20, 120, 40);
    // Siblings created later are stacked higher, so the two overlays cover the button.
    auto *gridOverlay = new QaGridOverlay(*state, &window);
    gridOverlay->setGeometry(window.rect());
    auto *robotOverlay = new InAppRobotOverlay(*state, &window);
    robotOverlay->setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QSignalSpy clicked(button, &QPushButton::clicked);
    // Through the window, so the window's own hit testing decides who gets the click.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(100, 40));
    QCOMPARE(clicked.count(), 1);
}

void tst_QaGridWidgets::overlayRectIsExportedAndFollowsResizes()
{
    state->pluginData = json(R"({"qaGridPlugin":{"enabled":true,"cellSize":20}})");
    QWidget window;
    window.resize(400, 300);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(10, 20, 10, 0);
    // Made without a parent; adding it to the layout gives it to the window, which deletes it.
    auto *overlay = new QaGridOverlay(*state);
    layout->addWidget(overlay);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Reads the state anew on each call, so that QTRY_COMPARE notices a later write.
    const auto rect = [this] { return jsonText(state->pluginData["qaGridPlugin"]["overlayRect"]); };
    // The rectangle is in window coordinates and follows from the margins: 400 - 10 - 10 = 380
    // wide and 300 - 20 = 280 high, with its centre at (200, 160).
    QTRY_COMPARE(rect(), jsonText(json(R"({"left":10.0,"top":20.0,"right":390.0,"bottom":300.0,
        "width":380.0,"height":280.0,"centerX":200.0,"centerY":160.0})")));
    QCOMPARE(state->pluginData["qaGridPlugin"]["cellSize"].get<int>(), 20);
    QCOMPARE(state->notifications(), 0);
    // The first layout may pass through more than one size, so the count serves as a baseline and
    // is not fixed at one.
    const qsizetype saves = state->events.count(QStringLiteral("schedule 120"));
    QVERIFY(saves >= 1);

    // A rebuild without a change writes nothing and schedules no save.
    state->notifyListeners();
    // That something does not happen cannot be polled for, so the event loop gets a short while in
    // which a late write would show.
    QTest::qWait(20);
    QCOMPARE(state->events.count(QStringLiteral("schedule 120")), saves);

    window.resize(500, 360);
    // 500 less the two side margins of 10 is 480, and with no bottom margin the lower edge is the
    // window's 360. The whole resize adds a single save.
    QTRY_COMPARE(state->pluginData["qaGridPlugin"]["overlayRect"]["width"].get<double>(), 480.0);
    QCOMPARE(state->pluginData["qaGridPlugin"]["overlayRect"]["bottom"].get<double>(), 360.0);
    QCOMPARE(state->events.count(QStringLiteral("schedule 120")), saves + 1);
}

void tst_QaGridWidgets::robotPointerDefaultsToPoint48()
{
    // Without x and y the pointer falls back to (48, 48). Its middle is opaque and mainly green,
    // and 40 px to the right nothing is drawn any more.
    state->pluginData = json(R"({"uiRobot":{"visible":true}})");
    InAppRobotOverlay overlay(*state);
    overlay.resize(200, 200);
    const QImage image = overlay.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb centre = image.pixel(48, 48);
    QCOMPARE(qAlpha(centre), 255);
    QVERIFY(qGreen(centre) > qRed(centre) && qGreen(centre) > qBlue(centre));
    QCOMPARE(qAlpha(image.pixel(48 + 40, 48)), 0);

    // Hidden again: nothing is drawn.
    state->pluginData["uiRobot"]["visible"] = false;
    // The data was changed directly, so the test tells the listeners itself before drawing again.
    state->notifyListeners();
    const QImage hidden = overlay.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(hidden.pixel(48, 48)), 0);
}

void tst_QaGridWidgets::robotTrailNeedsTwoPoints()
{
    // The pointer sits far away; only a trail could draw near the trail's points (15 px off).
    state->pluginData = json(R"({"uiRobot":{"visible":true,"x":180,"y":180,
                                 "trail":[{"x":20,"y":20}]}})");
    InAppRobotOverlay overlay(*state);
    overlay.resize(200, 200);
    // (35, 35) is the lone point (20, 20) moved by 15 px both ways; one point makes no line, so it
    // stays blank.
    QCOMPARE(qAlpha(overlay.grab().toImage().pixel(35, 35)), 0);

    // The middle entry has no usable coordinates and is skipped, which leaves two points. Moved by
    // 15 px, their line runs from x 35 to 75 at y 35, so (55, 35) is its middle and (55, 60) lies
    // well below it.
    state->pluginData["uiRobot"]["trail"] = json(R"([{"x":20,"y":20},{"x":"bad"},{"x":60,"y":20}])");
    state->notifyListeners();
    const QImage drawn = overlay.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(qAlpha(drawn.pixel(55, 35)) > 0);
    QCOMPARE(qAlpha(drawn.pixel(55, 60)), 0);
}

// Widgets and windows need the QApplication that this macro creates.
QTEST_MAIN(tst_QaGridWidgets)
#include "tst_qa_grid_widgets.moc"
