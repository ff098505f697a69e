#include "app/widgets/SafeApplication.h"
#include "common/DebugLog.h"
#include "common/FileWrites.h"
#include "shell/InputDiagnostics.h"
#include "shell/widgets/InputDiagnosticsScope.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Busy for `ms` on the UI thread, as a slow handler would be.
void busyFor(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms) {
    }
}

// A widget whose painting takes 100 ms.
class SlowPainter : public QWidget
{
public:
    bool slow = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        if (slow)
            busyFor(100);
    }
};

// A window: a text field, a password field and a slow painter inside the diagnostics scope.
struct Window
{
    explicit Window(AppState &state)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->addWidget(field = new QLineEdit);
        column->addWidget(password = new QLineEdit);
        password->setEchoMode(QLineEdit::Password);
        column->addWidget(painter = new SlowPainter);
        painter->setMinimumSize(100, 40);
        scope = new InputDiagnosticsScope(state, content, &top);
        auto *layout = new QVBoxLayout(&top);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scope);
        top.resize(300, 200);
        top.show();
    }

    QWindow *handle() { return top.windowHandle(); }
    // Recent events of these types, without their times.
    QStringList events(const QStringList &types)
    {
        QStringList shown;
        for (Json event : scope->diagnostics().recentEvents()) {
            if (!types.contains(QString::fromStdString(event["type"].get<std::string>())))
                continue;
            event.erase("at");
            shown << jsonText(event);
        }
        return shown;
    }

    QWidget top;
    QLineEdit *field;
    QLineEdit *password;
    SlowPainter *painter;
    InputDiagnosticsScope *scope;
};

const QStringList pointerTypes = {u"pointer.down"_s, u"pointer.up"_s, u"pointer.signal"_s};
const QStringList keyTypes = {u"key.down"_s, u"key.up"_s, u"key.repeat"_s, u"key"_s};

} // namespace

class tst_InputDiagnosticsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keysAreLoggedAndStillReachTheField_data();
    void keysAreLoggedAndStillReachTheField();
    void clicksAndScrolls();
    void movesBetweenPressAndReleaseAreNotRecorded();
    void slowHandlerIsASlowFrame();
    void slowPaintIsASlowFrame();
    void unwritableDirectoryLeavesInputWorking();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<AppState> state;
    QStringList logged;
};

void tst_InputDiagnosticsWidgets::init()
{
    dir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", dir->path().toUtf8());
    state = std::make_unique<AppState>();
    logged.clear();
    setLogSink([this](const std::string &line) { logged << QString::fromStdString(line); });
}

void tst_InputDiagnosticsWidgets::cleanup()
{
    setLogSink({});
}

void tst_InputDiagnosticsWidgets::keysAreLoggedAndStillReachTheField_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("inPassword");
    QTest::addColumn<QString>("typed");  // what the field holds afterwards
    QTest::addColumn<QString>("logged"); // the logicalKey of the press and the release
    // A key that types text is logged as "character" only: what was typed cannot be read back.
    QTest::newRow("letter") << int(Qt::Key_A) << false << u"a"_s << u"\"character\""_s;
    QTest::newRow("digit") << int(Qt::Key_7) << false << u"7"_s << u"\"character\""_s;
    QTest::newRow("space") << int(Qt::Key_Space) << false << u" "_s << u"\"character\""_s;
    // Keys that type nothing keep their names.
    QTest::newRow("enter") << int(Qt::Key_Return) << false << u""_s << u"\"Return\""_s;
    QTest::newRow("tab") << int(Qt::Key_Tab) << false << u""_s << u"\"Tab\""_s;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << false << u""_s << u"\"Backspace\""_s;
    QTest::newRow("arrow") << int(Qt::Key_Left) << false << u""_s << u"\"Left\""_s;
    QTest::newRow("modifier") << int(Qt::Key_Shift) << false << u""_s << u"\"Shift\""_s;
    // Nothing at all from a password field.
    QTest::newRow("password letter") << int(Qt::Key_B) << true << u"b"_s << u"null"_s;
    QTest::newRow("password enter") << int(Qt::Key_Return) << true << u""_s << u"null"_s;
}

void tst_InputDiagnosticsWidgets::keysAreLoggedAndStillReachTheField()
{
    QFETCH(int, key);
    QFETCH(bool, inPassword);
    QFETCH(QString, typed);
    QFETCH(QString, logged);
    Window window(*state);
    QVERIFY(QTest::qWaitForWindowExposed(&window.top));
    QLineEdit *field = inPassword ? window.password : window.field;
    // Tab keeps the focus where it is, so its release is seen by the same field.
    (inPassword ? window.field : window.password)->setFocusPolicy(Qt::ClickFocus);
    field->setFocus();
    QTest::keyClick(window.handle(), Qt::Key(key));
    QCOMPARE(field->text(), typed);
    const QString line =
        uR"({"type":"%1","logicalKey":%2,"physicalKey":null,"synthesized":false})"_s;
    QCOMPARE(window.events(keyTypes),
             (QStringList{line.arg(u"key.down"_s, logged), line.arg(u"key.up"_s, logged)}));
}

void tst_InputDiagnosticsWidgets::clicksAndScrolls()
{
    Window window(*state);
    QVERIFY(QTest::qWaitForWindowExposed(&window.top));
    const QPoint at = window.field->mapTo(&window.top, QPoint(5, 5));
    QTest::mouseClick(window.handle(), Qt::LeftButton, {}, at);
    QCOMPARE(window.events(pointerTypes).size(), 2);
    QVERIFY(window.events(pointerTypes)[0].startsWith(uR"({"type":"pointer.down","pointer":)"_s));
    QVERIFY(window.events(pointerTypes)[0].endsWith(
        uR"("kind":"mouse","x":%1,"y":%2,"buttons":1})"_s.arg(at.x()).arg(at.y())));
    QVERIFY(window.events(pointerTypes)[1].contains(uR"("buttons":0,"heldMs":)"_s));

    // A double click is two presses and two releases, not a third press.
    QTest::mouseDClick(window.handle(), Qt::LeftButton, {}, at);
    const QStringList events = window.events(pointerTypes);
    QCOMPARE(events.filter(u"pointer.down"_s).size(), 3);
    QCOMPARE(events.filter(u"pointer.up"_s).size(), 3);
    QVERIFY(window.field->hasFocus()); // the clicks reached the field

    QWheelEvent wheel(QPointF(at), window.top.mapToGlobal(QPointF(at)), {}, QPoint(0, -120),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window.handle(), &wheel);
    QVERIFY(window.events(pointerTypes).last().startsWith(uR"({"type":"pointer.signal")"_s));
    QCOMPARE(window.events(pointerTypes).size(), 7);
}

void tst_InputDiagnosticsWidgets::movesBetweenPressAndReleaseAreNotRecorded()
{
    Window window(*state);
    QVERIFY(QTest::qWaitForWindowExposed(&window.top));
    const QPoint from = window.painter->mapTo(&window.top, QPoint(5, 5));
    const QPoint to = from + QPoint(40, 10);
    QTest::mousePress(window.handle(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) {
        QTest::mouseMove(window.handle(), from + (to - from) * step / 4);
        QTest::qWait(10);
    }
    QTest::mouseRelease(window.handle(), Qt::LeftButton, {}, to);

    const QStringList events = window.events(pointerTypes);
    QCOMPARE(events.size(), 2);
    QVERIFY(events[0].startsWith(uR"({"type":"pointer.down")"_s));
    QVERIFY2(events[1].startsWith(uR"({"type":"pointer.up")"_s), qPrintable(events[1]));
    QVERIFY2(events[1].contains(uR"("x":%1,"y":%2,"buttons":0,"heldMs":)"_s.arg(to.x()).arg(to.y())),
             qPrintable(events[1]));
    const Json up = json(events[1].toUtf8());
    QVERIFY2(up["heldMs"].get<int>() >= 40, qPrintable(events[1]));
}

void tst_InputDiagnosticsWidgets::slowHandlerIsASlowFrame()
{
    Window window(*state);
    QVERIFY(QTest::qWaitForWindowExposed(&window.top));
    QTest::qWait(50);
    QTimer::singleShot(0, &window.top, [] { busyFor(150); });
    QTRY_VERIFY(!window.events({u"frame.slow"_s}).isEmpty());
    const Json frame = json(window.events({u"frame.slow"_s}).front().toUtf8());
    QVERIFY2(frame["buildMs"].get<int>() >= 150, frame.dump().c_str());
    QVERIFY2(frame["totalMs"].get<int>() >= 150, frame.dump().c_str());
}

void tst_InputDiagnosticsWidgets::slowPaintIsASlowFrame()
{
    Window window(*state);
    QVERIFY(QTest::qWaitForWindowExposed(&window.top));
    QTest::qWait(50);
    QVERIFY(window.events({u"frame.slow"_s}).isEmpty());
    window.painter->slow = true;
    window.painter->update();
    QTRY_VERIFY(!window.events({u"frame.slow"_s}).isEmpty());
    const Json frame = json(window.events({u"frame.slow"_s}).front().toUtf8());
    QVERIFY2(frame["rasterMs"].get<int>() >= 100, frame.dump().c_str());
}

void tst_InputDiagnosticsWidgets::unwritableDirectoryLeavesInputWorking()
{
    replaceFileContent(dir->filePath(u"file"_s), "x");
    qputenv("OSTREVAN_SUPPORT_DIR", dir->filePath(u"file/support"_s).toUtf8());
    {
        Window window(*state);
        QVERIFY(QTest::qWaitForWindowExposed(&window.top));
        window.field->setFocus();
        QTest::keyClick(window.handle(), Qt::Key_Z);
        QCOMPARE(window.field->text(), u"z"_s);
        QCOMPARE(window.events(keyTypes).size(), 2);
    }
    // The last flush, at the scope's end, could not write and said so.
    QCOMPARE(logged.filter(u"Input diagnostics flush failed: "_s).size(), 1);
}

int main(int argc, char **argv)
{
    // The application object times event handlers; the frame measurements need it.
    SafeApplication app(argc, argv);
    tst_InputDiagnosticsWidgets test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_input_diagnostics_widgets.moc"
