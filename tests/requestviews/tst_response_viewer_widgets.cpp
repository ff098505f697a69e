#include "theme/ThemeScope.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "plugins/PluginManager.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "uikit/widgets/Navigator.h"
#include "support/ScriptedCommandManager.h"
#include "requestviews/widgets/PlainTextViewer.h"
#include "requestviews/widgets/ResponseJsonDialog.h"
#include "workspace/AppState.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The viewport point in the middle of the cell of `column` (in characters) of `line`, as the
// viewer is scrolled: the viewer keeps a margin of 6 pixels around its grid of cells.
QPoint cellPoint(const PlainTextViewer &viewer, int line, qsizetype column)
{
    constexpr int margin = 6;
    const QFontMetrics metrics(viewer.font());
    const int width = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    const int height = std::max(1, metrics.lineSpacing());
    return QPoint(int(margin + column * width - viewer.horizontalScrollBar()->value()),
                  margin + (line - viewer.verticalScrollBar()->value()) * height + height / 2);
}

// Scrolls the viewer so that the cell of `column` of `line` is near its top left.
void scrollTo(PlainTextViewer &viewer, int line, qsizetype column)
{
    const int width = std::max(1, QFontMetrics(viewer.font()).horizontalAdvance(QLatin1Char('M')));
    viewer.verticalScrollBar()->setValue(line);
    viewer.horizontalScrollBar()->setValue(int(std::max<qsizetype>(0, column - 4) * width));
}

// Sends the viewer a mouse event of the left button at the cell of `column` of `line`. The
// viewer leaves the button's release to its parents, which QTest would warn about.
void mouse(PlainTextViewer &viewer, QEvent::Type type, int line, qsizetype column,
           Qt::KeyboardModifiers modifiers = {})
{
    QWidget *viewport = viewer.viewport();
    const QPoint at = cellPoint(viewer, line, column);
    QMouseEvent event(type, at, viewport->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      modifiers);
    QApplication::sendEvent(viewport, &event);
}

void click(PlainTextViewer &viewer, int line, qsizetype column,
           Qt::KeyboardModifiers modifiers = {})
{
    mouse(viewer, QEvent::MouseButtonPress, line, column, modifiers);
    mouse(viewer, QEvent::MouseButtonRelease, line, column, modifiers);
}

void doubleClick(PlainTextViewer &viewer, int line, qsizetype column)
{
    click(viewer, line, column);
    mouse(viewer, QEvent::MouseButtonDblClick, line, column);
    mouse(viewer, QEvent::MouseButtonRelease, line, column);
}

// Presses the left button at the cell `from`, drags to the cell `to` and lets go there.
void drag(PlainTextViewer &viewer, std::pair<int, qsizetype> from, std::pair<int, qsizetype> to)
{
    mouse(viewer, QEvent::MouseButtonPress, from.first, from.second);
    mouse(viewer, QEvent::MouseMove, to.first, to.second);
    mouse(viewer, QEvent::MouseButtonRelease, to.first, to.second);
}

// Whether the cell of `column` of `line` shows as selected: the row of pixels at the top of the
// line, above the glyphs, is in the highlight colour in the middle of the cell.
bool cellHighlighted(PlainTextViewer &viewer, int line, qsizetype column)
{
    const QFontMetrics metrics(viewer.font());
    const QPoint at =
        cellPoint(viewer, line, column) + QPoint(metrics.horizontalAdvance(QLatin1Char('M')) / 2,
                                                 -std::max(1, metrics.lineSpacing()) / 2);
    const QImage shown = viewer.viewport()->grab().toImage();
    return shown.pixelColor(at) == viewer.palette().color(QPalette::Highlight);
}

std::shared_ptr<const std::string> block(const QByteArray &utf8)
{
    return std::make_shared<const std::string>(utf8.constData(), std::size_t(utf8.size()));
}

} // namespace

class tst_ResponseViewerWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void showsStatusBodyAndHeaders();
    void newResponseReplacesTheShownOne();
    void jsonButtonOpensTheResponseJson();
    void largeOneLineBodyIsShown();
    void cardTakesTheHeightItsPanelShows();
    void failedSendReadsAsAnError();
    void largeTextReplacesTheShownOne();
    void selectsMultiByteText_data();
    void selectsMultiByteText();
    void longLineScrollsToItsEnd();
    void invalidUtf8ShowsAsReplacementCharacters_data();
    void invalidUtf8ShowsAsReplacementCharacters();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<Navigator> navigator;
    RuntimeRenderer *renderer = nullptr;

    QWidget *target(const char *id) { return renderer->host().widgetForTarget(id); }
    PlainTextViewer *body() { return qobject_cast<PlainTextViewer *>(target("response.body")); }
    void settle()
    {
        QTRY_VERIFY(!renderer->renderPending());
        QApplication::processEvents();
    }
};

void tst_ResponseViewerWidgets::init()
{
    appState = std::make_unique<AppState>();
    appState->response = ApiResponse(200, {{"Content-Type", "application/json"}, {"X-Id", "7"}},
                                     "{\n  \"ok\": true\n}");
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    navigator = std::make_unique<Navigator>();
    const Json layout = Json{{"type", "column"},
                             {"id", "root"},
                             {"children", Json::array({{{"type", "responseViewer"}}})}};
    renderer = new RuntimeRenderer(layout, *appState, *manager, nullptr, windowRendererComposer());
    navigator->setHome(renderer);
    navigator->resize(900, 700);
    navigator->show();
    navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
    settle();
}

void tst_ResponseViewerWidgets::cleanup()
{
    navigator.reset();
    QTest::qWait(1);
    renderer = nullptr;
    manager.reset();
    appState.reset();
}

void tst_ResponseViewerWidgets::showsStatusBodyAndHeaders()
{
    auto *status = qobject_cast<QLabel *>(target("response.statusCode"));
    QVERIFY(status);
    QCOMPARE(status->text(), u"200"_s);
    QVERIFY(status->isVisible());

    QVERIFY(body());
    QCOMPARE(body()->plainText(), u"{\n  \"ok\": true\n}"_s);
    QCOMPARE(body()->lineCount(), 3);
    QVERIFY(body()->isVisible());
    QVERIFY(body()->height() <= 190);

    QWidget *headers = target("response.headers");
    QVERIFY(headers);
    auto *headerText = headers->findChild<QPlainTextEdit *>();
    QVERIFY(headerText);
    QCOMPARE(headerText->toPlainText(), u"Content-Type: application/json\nX-Id: 7"_s);
    QStringList labels;
    for (QLabel *label : headers->findChildren<QLabel *>())
        labels << label->text();
    QVERIFY2(labels.contains(u"2"_s) && labels.contains(u"Headers"_s) &&
                 labels.contains(u"Value"_s),
             qPrintable(labels.join(u'|')));

    auto *title = qobject_cast<QLabel *>(target("response.title"));
    QVERIFY(title);
    QCOMPARE(title->text(), u"Response"_s);
    QCOMPARE(target("responseViewer")->height(), 360);
    QVERIFY(!target("response.loading"));

    // Selecting everything and copying takes the whole body.
    body()->selectAll();
    QCOMPARE(body()->selectedText(), body()->plainText());
}

void tst_ResponseViewerWidgets::cardTakesTheHeightItsPanelShows()
{
    // In a scrolling panel the card is as tall as the panel shows (never below its own
    // height), and the body takes what the card gains; it follows the window's size.
    std::string lines;
    for (int line = 0; line < 200; ++line)
        lines += "line " + std::to_string(line) + "\n";
    appState->response = ApiResponse(200, {}, lines);
    const Json layout =
        Json{{"type", "panel"},
             {"id", "mainPanel"},
             {"children", Json::array({{{"type", "text"}, {"text", "Above"}},
                                       {{"type", "responseViewer"}}})}};
    renderer->setLayoutNode(layout);
    navigator->resize(900, 800);
    settle();
    QTRY_VERIFY(target("responseViewer")->height() > 600);
    QWidget *card = target("responseViewer");
    auto *viewport = card->parentWidget();
    while (viewport && !qobject_cast<QAbstractScrollArea *>(viewport->parentWidget()))
        viewport = viewport->parentWidget();
    QVERIFY(viewport);
    QCOMPARE(card->height(), viewport->height() - 24);
    QTRY_VERIFY2(body()->height() > 300, qPrintable(QString::number(body()->height())));

    navigator->resize(900, 300);
    QTRY_COMPARE(card->height(), 360);
    QTRY_VERIFY(body()->height() <= 190);
}

void tst_ResponseViewerWidgets::failedSendReadsAsAnError()
{
    const auto statusLabel = [this] { return qobject_cast<QLabel *>(target("response.statusCode")); };
    const QColor ordinary = statusLabel()->palette().color(QPalette::WindowText);

    appState->response = ApiResponse(std::nullopt, {}, "Error: Couldn't connect to server");
    appState->notifyListeners();
    settle();
    QCOMPARE(statusLabel()->text(), u"Error"_s);
    QVERIFY(statusLabel()->palette().color(QPalette::WindowText) != ordinary);
    QCOMPARE(body()->plainText(), u"Error: Couldn't connect to server"_s);
    QVERIFY(body()->palette().color(QPalette::Text) != ordinary);

    // A response without status that is no failure still shows "-".
    appState->response = ApiResponse(std::nullopt, {}, "partial");
    appState->notifyListeners();
    settle();
    QCOMPARE(statusLabel()->text(), u"-"_s);
}

void tst_ResponseViewerWidgets::newResponseReplacesTheShownOne()
{
    PlainTextViewer *before = body();
    appState->loading = true;
    appState->response = ApiResponse(404, {}, "");
    appState->notifyListeners();
    settle();
    QVERIFY(qobject_cast<QProgressBar *>(target("response.loading")));
    QCOMPARE(qobject_cast<QLabel *>(target("response.statusCode"))->text(), u"404"_s);
    // The same widget shows the new body.
    QCOMPARE(body(), before);
    QCOMPARE(body()->plainText(), u"-"_s);
    QCOMPARE(target("response.headers")->findChild<QPlainTextEdit *>()->toPlainText(), u"-"_s);

    appState->loading = false;
    appState->notifyListeners();
    settle();
    QVERIFY(!target("response.loading"));

    // A body of megabytes is shown from the workspace's own block: the viewer keeps no copy.
    appState->response = ApiResponse(200, {}, std::string(3'000'000, 'x'));
    appState->notifyListeners();
    settle();
    QTRY_COMPARE(body()->plainText().size(), 3'000'000);
    QCOMPARE(body()->shownText().get(), appState->response.body.shared().get());
    QVERIFY(appState->response.body.shared().use_count() > 2);
}

void tst_ResponseViewerWidgets::jsonButtonOpensTheResponseJson()
{
    auto *button = qobject_cast<QToolButton *>(target("response.jsonButton"));
    QVERIFY(button);
    QCOMPARE(button->text(), u"JSON"_s);
    // A text button: the caption in the colour of its icon, not the white of filled buttons.
    QCOMPARE(button->palette().color(QPalette::ButtonText),
             QColor::fromRgba(ThemeScope::of().primary.argb));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(navigator->dialogCount(), 1);
    auto *dialog = navigator->findChild<ResponseJsonDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->titleLabel()->text(), u"Response JSON"_s);
    QCOMPARE(
        dialog->textView()->plainText(),
        u"{\n  \"status\": 200,\n  \"headers\": {\n    \"Content-Type\": \"application/json\",\n"
        "    \"X-Id\": \"7\"\n  },\n  \"body\": {\n    \"ok\": true\n  }\n}"_s);
    auto *close = dialog->findChild<QPushButton *>(u"responseJsonClose"_s);
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_COMPARE(navigator->dialogCount(), 0);
}

void tst_ResponseViewerWidgets::largeOneLineBodyIsShown()
{
    // Five megabytes on one line: shown whole, drawn without laying the line out.
    std::string large = "[";
    while (large.size() < 5 * 1024 * 1024)
        large += "{\"id\":12345,\"name\":\"item\"},";
    large.back() = ']';
    appState->response = ApiResponse(200, {}, large);
    appState->notifyListeners();
    settle();
    QTRY_COMPARE(body()->plainText().size(), qsizetype(large.size()));
    QCOMPARE(body()->lineCount(), 1);
    body()->repaint();
}

void tst_ResponseViewerWidgets::largeTextReplacesTheShownOne()
{
    // Two-byte and three-byte characters on many lines, shown at once from the block given.
    std::string first;
    while (first.size() < 1'500'000)
        first += "\u00e9\u20ac line\n";
    const std::string second = first + "end";
    PlainTextViewer viewer;
    viewer.resize(500, 300);
    viewer.show();
    auto shown = std::make_shared<const std::string>(first);
    viewer.setPlainTextUtf8(shown);
    QCOMPARE(viewer.shownText().get(), shown.get());
    QCOMPARE(shown.use_count(), 2);
    QCOMPARE(viewer.textBytes(), first.size());
    QCOMPARE(viewer.plainText(), QString::fromStdString(first));
    QCOMPARE(viewer.lineCount(), int(std::count(first.begin(), first.end(), '\n')) + 1);
    viewer.verticalScrollBar()->setValue(1000);
    viewer.selectAll();

    // The same text in another block takes the place of the one shown, which the viewer lets
    // go, and keeps the selection and the scroll position.
    auto again = std::make_shared<const std::string>(first);
    viewer.setPlainTextUtf8(again);
    QCOMPARE(viewer.shownText().get(), again.get());
    QCOMPARE(shown.use_count(), 1);
    QCOMPARE(viewer.selectedText(), QString::fromStdString(first));
    QCOMPARE(viewer.verticalScrollBar()->value(), 1000);

    // Another text drops the selection; the scroll position stays where the text reaches.
    viewer.setPlainTextUtf8(std::make_shared<const std::string>(second));
    QCOMPARE(viewer.plainText(), QString::fromStdString(second));
    QCOMPARE(viewer.lineCount(), int(std::count(second.begin(), second.end(), '\n')) + 1);
    QCOMPARE(viewer.selectedText(), QString());
    QCOMPARE(viewer.verticalScrollBar()->value(), 1000);
    viewer.repaint();

    // Plain text set afterwards takes its place; a shorter text scrolls as far as it reaches.
    viewer.setPlainText(u"short\nna\u00efve"_s);
    QCOMPARE(viewer.plainText(), u"short\nna\u00efve"_s);
    QCOMPARE(viewer.textBytes(), std::size_t(12));
    QCOMPARE(viewer.lineCount(), 2);
    QCOMPARE(viewer.verticalScrollBar()->value(), 0);
    viewer.selectAll();
    viewer.setPlainText(u"short\nna\u00efve"_s);
    QCOMPARE(viewer.selectedText(), u"short\nna\u00efve"_s);
}

void tst_ResponseViewerWidgets::selectsMultiByteText_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("fromLine");
    QTest::addColumn<int>("fromColumn");
    QTest::addColumn<int>("toLine");
    QTest::addColumn<int>("toColumn");
    QTest::addColumn<QString>("expected");
    // The text, one cell a character: "naïve ☃ 𝄞", "zwei ☃☃ drei", "日本語 text".
    QTest::newRow("drag within a line") << u"drag"_s << 0 << 2 << 0 << 7 << u"\u00efve \u2603"_s;
    QTest::newRow("drag over a four-byte character")
        << u"drag"_s << 0 << 7 << 0 << 9 << u" \U0001D11E"_s;
    QTest::newRow("drag back over lines")
        << u"drag"_s << 2 << 3 << 0 << 8
        << u"\U0001D11E\nzwei \u2603\u2603 drei\n\u65e5\u672c\u8a9e"_s;
    QTest::newRow("drag past the line's end") << u"drag"_s << 1 << 8 << 1 << 40 << u"drei"_s;
    QTest::newRow("drag over the line break") << u"drag"_s << 1 << 11 << 2 << 1 << u"i\n\u65e5"_s;
    QTest::newRow("shift-click") << u"shift-click"_s << 1 << 5 << 1 << 7 << u"\u2603\u2603"_s;
    QTest::newRow("double-click an accented word")
        << u"double-click"_s << 0 << 3 << 0 << 3 << u"na\u00efve"_s;
    QTest::newRow("double-click ideographs")
        << u"double-click"_s << 2 << 1 << 2 << 1 << u"\u65e5\u672c\u8a9e"_s;
    QTest::newRow("double-click a symbol") << u"double-click"_s << 1 << 5 << 1 << 5 << QString();
    QTest::newRow("select all by key") << u"select-all"_s << 0 << 0 << 0 << 0
                                       << u"na\u00efve \u2603 \U0001D11E\nzwei \u2603\u2603 "
                                          "drei\n\u65e5\u672c\u8a9e text"_s;
}

void tst_ResponseViewerWidgets::selectsMultiByteText()
{
    QFETCH(QString, gesture);
    QFETCH(int, fromLine);
    QFETCH(int, fromColumn);
    QFETCH(int, toLine);
    QFETCH(int, toColumn);
    QFETCH(QString, expected);
    PlainTextViewer viewer;
    viewer.resize(500, 300);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    const QString text = u"na\u00efve \u2603 \U0001D11E\nzwei \u2603\u2603 drei\n"
                         "\u65e5\u672c\u8a9e text"_s;
    viewer.setPlainTextUtf8(block(text.toUtf8()));
    QCOMPARE(viewer.plainText(), text);
    QCOMPARE(viewer.lineCount(), 3);

    if (gesture == u"drag") {
        drag(viewer, {fromLine, fromColumn}, {toLine, toColumn});
    } else if (gesture == u"shift-click") {
        click(viewer, fromLine, fromColumn);
        click(viewer, toLine, toColumn, Qt::ShiftModifier);
    } else if (gesture == u"double-click") {
        doubleClick(viewer, fromLine, fromColumn);
    } else {
        viewer.setFocus();
        QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
    }
    QCOMPARE(viewer.selectedText(), expected);
    viewer.repaint();
}

void tst_ResponseViewerWidgets::longLineScrollsToItsEnd()
{
    // Megabytes on one line of characters of one to four bytes: the columns far along the line
    // are found from the checkpoints of the line, not by walking it from its start.
    QString text;
    for (int i = 0; i < 300'000; ++i)
        text += u"ab\u20ac\U0001D11E "_s;
    text += u"the end \u2603"_s;
    const QList<uint> characters = text.toUcs4();
    const auto length = qsizetype(characters.size());
    const auto shown = block(text.toUtf8());
    QVERIFY(shown->size() > 3'000'000);
    PlainTextViewer viewer;
    viewer.resize(600, 200);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    viewer.setPlainTextUtf8(shown);
    QCOMPARE(viewer.lineCount(), 1);

    // The scroll bar reaches the line's last character, no farther.
    const int width = QFontMetrics(viewer.font()).horizontalAdvance(QLatin1Char('M'));
    QScrollBar *horizontal = viewer.horizontalScrollBar();
    QCOMPARE(qint64(horizontal->maximum()),
             qint64(length) * width + 2 * 6 - viewer.viewport()->width());
    horizontal->setValue(horizontal->maximum());
    viewer.repaint();
    drag(viewer, {0, length - 9}, {0, length});
    QCOMPARE(viewer.selectedText(), u"the end \u2603"_s);
    viewer.repaint();

    for (const qsizetype column :
         {qsizetype(7), qsizetype(65'539), qsizetype(777'777), qsizetype(1'234'568), length - 30}) {
        scrollTo(viewer, 0, column);
        viewer.repaint();
        drag(viewer, {0, column}, {0, column + 7});
        QCOMPARE(viewer.selectedText().toUcs4(), characters.mid(column, 7));
        // The selection shows on the cells of the characters selected.
        QVERIFY(!cellHighlighted(viewer, 0, column - 1));
        QVERIFY(cellHighlighted(viewer, 0, column));
        QVERIFY(cellHighlighted(viewer, 0, column + 6));
        QVERIFY(!cellHighlighted(viewer, 0, column + 7));
    }
}

void tst_ResponseViewerWidgets::invalidUtf8ShowsAsReplacementCharacters_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // null: as QString::fromUtf8 decodes the bytes
    QTest::newRow("a byte that starts nothing") << "a\xff"
                                                   "b"_ba
                                                << u"a\ufffdb"_s;
    QTest::newRow("a sequence cut short") << "\xe2\x82"
                                             "A"_ba
                                          << u"\ufffd\ufffdA"_s;
    QTest::newRow("an overlong form") << "\xc0\xaf!"_ba << u"\ufffd\ufffd!"_s;
    QTest::newRow("a surrogate") << "\xed\xa0\x80."_ba << u"\ufffd\ufffd\ufffd."_s;
    QTest::newRow("past U+10FFFF") << "\xf4\x90\x80\x80"_ba << u"\ufffd\ufffd\ufffd\ufffd"_s;
    QTest::newRow("continuation bytes alone")
        << "\x80\xbf\xe2\x82\xac"_ba << u"\ufffd\ufffd\u20ac"_s;
    QTest::newRow("cut at the end") << "x\xf0\x9f\x98"_ba << u"x\ufffd\ufffd\ufffd"_s;
    QTest::newRow("byte order marks")
        << "\xef\xbb\xbf{}\n\xef\xbb\xbfx"_ba << u"\ufeff{}\n\ufeffx"_s;
    QTest::newRow("tabs, carriage returns and a zero byte")
        << QByteArray("a\tb\r\n\0c\r", 8) << QString::fromUtf8("a\tb\r\n\0c\r", 8);
    // Bytes drawn from those that start, continue and break sequences, and a line break's low
    // bits with the high bit set.
    const char alphabet[] = {'a',    '\n',   '\r',   '\0',   '\x80', '\xbf', '\xc2',
                             '\xe2', '\x82', '\xac', '\xf0', '\x9f', '\x98', '\xed',
                             '\xa0', '\xff', '\xc0', '\xf4', '\x8f', '\xe0', '\x8a'};
    QRandomGenerator random(20261218);
    QByteArray noise;
    for (int i = 0; i < 1500; ++i)
        noise += alphabet[random.bounded(int(sizeof alphabet))];
    QTest::newRow("random bytes") << noise << QString();
}

void tst_ResponseViewerWidgets::invalidUtf8ShowsAsReplacementCharacters()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    if (expected.isNull())
        expected = QString::fromUtf8(bytes);
    PlainTextViewer viewer;
    viewer.resize(700, 300);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    viewer.setPlainTextUtf8(block(bytes));
    QCOMPARE(viewer.plainText(), expected);
    const QStringList lines = expected.split(u'\n');
    QCOMPARE(viewer.lineCount(), int(lines.size()));

    // Each cell selects the character it shows, so no selection ends inside a character; a
    // double-click selects whole characters of the line.
    for (int line = 0; line < lines.size(); ++line) {
        QString shown = lines[line];
        if (shown.endsWith(u'\r'))
            shown.chop(1);
        const QList<uint> characters = shown.toUcs4();
        scrollTo(viewer, line, 0);
        viewer.repaint();
        for (qsizetype column = 0; column < characters.size(); ++column) {
            scrollTo(viewer, line, column);
            drag(viewer, {line, column}, {line, column + 1});
            QCOMPARE(viewer.selectedText().toUcs4(), characters.mid(column, 1));
            doubleClick(viewer, line, column);
            QVERIFY(shown.contains(viewer.selectedText()));
            viewer.repaint();
        }
        scrollTo(viewer, line, 0);
        drag(viewer, {line, 0}, {line, characters.size() + 3});
        QCOMPARE(viewer.selectedText(), shown);
    }
    viewer.selectAll();
    QCOMPARE(viewer.selectedText(), expected);
    viewer.repaint();
}

QTEST_MAIN(tst_ResponseViewerWidgets)
#include "tst_response_viewer_widgets.moc"
