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
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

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
    void largeTextIsDecodedInSlices();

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

void tst_ResponseViewerWidgets::largeTextIsDecodedInSlices()
{
    // Two-byte characters and line breaks: slices of whole bytes end inside characters.
    std::string first;
    while (first.size() < 1'500'000)
        first += "\u00e9\u20ac line\n";
    const std::string second = first + "end";
    PlainTextViewer viewer;
    viewer.setPlainTextUtf8(std::make_shared<const std::string>(first));
    QVERIFY(viewer.decoding());
    QVERIFY(viewer.plainText().size() > 0);
    // The same text again goes on with the decoding; another starts it anew.
    viewer.setPlainTextUtf8(std::make_shared<const std::string>(first));
    QApplication::processEvents();
    viewer.setPlainTextUtf8(std::make_shared<const std::string>(second));
    QTRY_VERIFY(!viewer.decoding());
    QCOMPARE(viewer.plainText(), QString::fromStdString(second));
    QCOMPARE(viewer.lineCount(), int(std::count(second.begin(), second.end(), '\n')) + 1);
    // Plain text set meanwhile wins over a text still being decoded.
    viewer.setPlainTextUtf8(std::make_shared<const std::string>(first));
    viewer.setPlainText(u"short"_s);
    QVERIFY(!viewer.decoding());
    QTest::qWait(20);
    QCOMPARE(viewer.plainText(), u"short"_s);
    QCOMPARE(viewer.lineCount(), 1);
}

QTEST_MAIN(tst_ResponseViewerWidgets)
#include "tst_response_viewer_widgets.moc"
