#include "common/Failure.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "plugins/PluginManager.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/WebEngineSetup.h"
#include "runtime/widgets/WebViewWidgets.h"
#include "devices/widgets/OstrevanCameraPreview.h"
#include "support/JsonText.h"
#include "support/LoopbackServer.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstring>

#include <qcorotimer.h>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

Json column(Json children)
{
    return Json{{"type", "column"}, {"id", "root"}, {"children", std::move(children)}};
}

// A page that calls pluginAction with a map and with a text, and shows both replies in its
// title.
const char *callingPage = R"(<html><body><script>
  Promise.all([pluginAction({action: 'setPluginData', key: 'k', value: 7}, 'ignored'),
               pluginAction('x')])
    .then(function (replies) { document.title = 'replies ' + JSON.stringify(replies); });
</script></body></html>)";

QString webEngineProcessProblem()
{
    const QString path = qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH")
                             ? qEnvironmentVariable("QTWEBENGINEPROCESS_PATH")
                             : QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                                   u"/QtWebEngineProcess"_s;
    if (!QFileInfo(path).isExecutable())
        return u"the web engine's helper process is not installed ("_s + path + u")"_s;
    return {};
}

} // namespace

class tst_WebNodesWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void viewMadeWhenDrawnAndKept();
    void pageCallsPluginAction_data();
    void pageCallsPluginAction();
    void lateReplyStaysWithItsPage();
    void pageActionRunsAsANodeAction();
    void callsInFlightAreBounded();
    void cameraIdleFrame();
    void grabForLooking();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<RuntimeRenderer> renderer;
    bool engineGone = false;

    void show(const Json &layout)
    {
        renderer->setLayoutNode(layout);
        renderer->renderNow();
    }
    OstrevanWebView *webView() const { return renderer->findChild<OstrevanWebView *>(); }
    // Waits for the page's title to start with `prefix`; false when the engine died first.
    // A plain event loop, not a polling wait: the engine's many small steps run through the
    // loop, and a wait that sleeps between its turns slows every page down several times.
    bool waitForTitle(QWebEnginePage *page, const QString &prefix)
    {
        QEventLoop loop;
        auto check = [&] {
            if (engineGone || page->title().startsWith(prefix))
                loop.quit();
        };
        connect(page, &QWebEnginePage::renderProcessTerminated, &loop, [&] {
            engineGone = true;
            loop.quit();
        });
        connect(page, &QWebEnginePage::titleChanged, &loop, check);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        check();
        if (!page->title().startsWith(prefix) && !engineGone)
            loop.exec();
        return !engineGone;
    }
};

void tst_WebNodesWidgets::init()
{
    if (const QString problem = webEngineProcessProblem(); !problem.isEmpty())
        QSKIP(qPrintable(u"The web engine cannot start here: "_s + problem));
    engineGone = false;
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<RuntimeRenderer>(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    renderer->resize(600, 820);
    renderer->show();
}

void tst_WebNodesWidgets::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_WebNodesWidgets::viewMadeWhenDrawnAndKept()
{
    show(column(json(R"([{"type":"text","id":"t","value":"no page yet"}])")));
    QVERIFY(!renderer->findChild<QWebEngineView *>());

    Json web = json(R"({"type":"webview","id":"web","html":"<p>one</p>","height":"400"})");
    show(column(Json::array({web})));
    OstrevanWebView *first = webView();
    QVERIFY(first);
    QCOMPARE(first->height(), 300);
    QCOMPARE(first->loads(), 1);

    // Other props and other siblings keep the view and its page as loaded.
    web["height"] = 240;
    show(column(Json::array({json(R"({"type":"text","id":"t","value":"above"})"), web})));
    QCOMPARE(webView(), first);
    QCOMPARE(first->height(), 240);
    QCOMPARE(first->loads(), 1);
    QCOMPARE(renderer->findChildren<QWebEngineView *>().size(), 1);

    web["html"] = "<p>two</p>";
    show(column(Json::array({web})));
    QCOMPARE(webView(), first);
    QCOMPARE(first->loads(), 2);
}

void tst_WebNodesWidgets::pageCallsPluginAction_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("heard");
    // The page's own start: inline content, or a page at the node's url.
    QTest::newRow("inline") << u"inline"_s << true;
    QTest::newRow("start url") << u"url"_s << true;
    // Inline content that sends the view to a page of another origin.
    QTest::newRow("other origin") << u"elsewhere"_s << false;
}

void tst_WebNodesWidgets::pageCallsPluginAction()
{
    QFETCH(QString, start);
    QFETCH(bool, heard);
    LoopbackServer server;
    CannedResponse page;
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    page.body = callingPage;
    server.respond("/page", page);

    Json node = json(R"({"type":"webview","id":"web"})");
    if (start == u"inline")
        node["html"] = callingPage;
    else if (start == u"url")
        node["url"] = server.url("/page").toStdString();
    else
        node["html"] = "<script>location.href = '" + server.url("/page").toStdString() +
                       "';</script>";
    show(column(Json::array({node})));
    OstrevanWebView *view = webView();
    QVERIFY(view);
    std::vector<Json> ran;
    view->actionHost()->setRunner([&ran](Json action) -> QCoro::Task<> {
        ran.push_back(std::move(action));
        co_return;
    });

    if (!waitForTitle(view->page(), u"replies "_s))
        QSKIP("The web engine's page process ended before the page answered");
    const Json replies = json(view->page()->title().mid(8).toUtf8());
    const Json expected = heard ? json(R"([{"ok":true},
        {"ok":false,"error":"pluginAction expects an action map"}])")
                                : json(R"([{"ok":false,"error":"pluginAction is not allowed for this page"},
        {"ok":false,"error":"pluginAction is not allowed for this page"}])");
    QCOMPARE(jsonText(replies), jsonText(expected));
    QCOMPARE(ran.size(), std::size_t(heard ? 1 : 0));
    if (heard)
        QCOMPARE(jsonText(ran.front()), u"{\"action\":\"setPluginData\",\"key\":\"k\",\"value\":7}"_s);
}

void tst_WebNodesWidgets::pageActionRunsAsANodeAction()
{
    // Without a stand-in runner: the page's map is carried out by the renderer, and a failing
    // one is answered with its failure.
    Json node = json(R"({"type":"webview","id":"web"})");
    node["html"] = R"(<script>
      Promise.all([pluginAction({action: 'setPluginData', key: 'k', value: 7}),
                   pluginAction({action: 'noSuchThing.anywhere'})])
        .then(function (replies) { document.title = 'replies ' + JSON.stringify(replies); });
    </script>)";
    show(column(Json::array({node})));
    OstrevanWebView *view = webView();
    QVERIFY(view);
    if (!waitForTitle(view->page(), u"replies "_s))
        QSKIP("The web engine's page process ended before the page answered");
    const Json replies = json(view->page()->title().mid(8).toUtf8());
    QVERIFY2(replies.is_array() && replies.size() == 2, qPrintable(view->page()->title()));
    QCOMPARE(jsonText(replies[0]), u"{\"ok\":true}"_s);
    QCOMPARE(replies[1].value("ok", true), false);
    QVERIFY(!replies[1].value("error", std::string()).empty());
    QCOMPARE(jsonText(appState->pluginData.value("k", Json())), u"7"_s);
}

void tst_WebNodesWidgets::lateReplyStaysWithItsPage()
{
    // The first page's call is still running when the view goes on to the second page of the
    // same origin, whose own call takes longer: the first reply must not answer the second
    // page's call.
    LoopbackServer server;
    CannedResponse first;
    first.headers = {{"Content-Type", "text/html"}};
    first.body = "<script>pluginAction({action: 'slow'});"
                 "setTimeout(function () { location.href = '/second'; }, 50);</script>";
    server.respond("/first", first);
    CannedResponse second = first;
    second.body = "<script>pluginAction({action: 'longer'}).then(function (reply) {"
                  "document.title = 'reply ' + JSON.stringify(reply); });</script>";
    server.respond("/second", second);

    Json node = json(R"({"type":"webview","id":"web"})");
    node["url"] = server.url("/first").toStdString();
    show(column(Json::array({node})));
    OstrevanWebView *view = webView();
    QVERIFY(view);
    view->actionHost()->setRunner([](Json action) -> QCoro::Task<> {
        const bool slow = lenientText(action, "action") == "slow";
        co_await QCoro::sleepFor(std::chrono::milliseconds(slow ? 400 : 900));
        if (slow)
            throw Failure("the first page's action");
    });
    if (!waitForTitle(view->page(), u"reply "_s))
        QSKIP("The web engine's page process ended before the page answered");
    QCOMPARE(view->page()->title(), u"reply {\"ok\":true}"_s);
}

void tst_WebNodesWidgets::callsInFlightAreBounded()
{
    // A page that floods the host: the calls beyond the bound are refused at once, while the
    // ones already running still get their own replies.
    Json node = json(R"({"type":"webview","id":"web"})");
    node["html"] = "<script>var calls = [];"
                   "for (var i = 0; i < 20; i++) calls.push(pluginAction({action: 'wait'}));"
                   "Promise.all(calls).then(function (replies) {"
                   "document.title = 'replies ' + JSON.stringify(replies); });</script>";
    show(column(Json::array({node})));
    OstrevanWebView *view = webView();
    QVERIFY(view);
    int started = 0;
    view->actionHost()->setRunner([&started](Json) -> QCoro::Task<> {
        ++started;
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    });
    if (!waitForTitle(view->page(), u"replies "_s))
        QSKIP("The web engine's page process ended before the page answered");
    const Json replies = json(view->page()->title().mid(8).toUtf8());
    QCOMPARE(started, pluginActionCallsInFlightLimit);
    int ok = 0;
    int refused = 0;
    for (const Json &reply : replies) {
        if (reply == json(R"({"ok":true})"))
            ++ok;
        else if (lenientText(reply, "error") == "Too many pluginAction calls in progress")
            ++refused;
    }
    QCOMPARE(ok, pluginActionCallsInFlightLimit);
    QCOMPARE(refused, 20 - pluginActionCallsInFlightLimit);
}

void tst_WebNodesWidgets::cameraIdleFrame()
{
    show(column(json(R"([{"type":"cameraPreview","id":"cam","height":100,"audio":"true"}])")));
    auto *camera = renderer->findChild<OstrevanCameraPreview *>();
    QVERIFY(camera);
    QCOMPARE(camera->height(), 280);
    QVERIFY(!camera->audio());
    QCOMPARE(camera->status(), u"Camera idle"_s);
    // Start waits for the video surface.
    QTRY_VERIFY(camera->startButton()->isEnabled());
    QVERIFY(!camera->stopButton()->isEnabled());
    QCOMPARE(camera->status(), u"Camera idle"_s);

    // Flip switches the facing mode and starts again; this machine has no camera, so the start
    // ends with the backend's reason and Start is offered again.
    camera->flipButton()->click();
    QCOMPARE(QString::fromStdString(camera->facingMode()), u"environment"_s);
    QTRY_VERIFY_WITH_TIMEOUT(camera->status().startsWith(u"Camera unavailable: "_s), 15000);
    QVERIFY(camera->status().size() > int(std::strlen("Camera unavailable: ")));
    QVERIFY(camera->startButton()->isEnabled());
    QVERIFY(!camera->stopButton()->isEnabled());

    // A later build keeps the control; only a facing mode that changes in the node replaces the
    // side the user flipped to.
    show(column(json(R"([{"type":"cameraPreview","id":"cam","facingMode":"user","audio":true}])")));
    QCOMPARE(renderer->findChild<OstrevanCameraPreview *>(), camera);
    QCOMPARE(QString::fromStdString(camera->facingMode()), u"environment"_s);
    QVERIFY(camera->audio());
    QCOMPARE(camera->height(), 320);
    show(column(json(R"([{"type":"cameraPreview","id":"cam","facingMode":"front"}])")));
    QCOMPARE(QString::fromStdString(camera->facingMode()), u"front"_s);
    QVERIFY(!camera->audio());
}

void tst_WebNodesWidgets::grabForLooking()
{
    show(column(json(R"([
        {"type":"text","id":"t1","value":"Web view"},
        {"type":"webview","id":"web","height":220,
         "html":"<body style='font-family:sans-serif;background:#f6f8fa'><h2>Inline page</h2><p>Relative links resolve against the inline base.</p><script>document.title='ready'</script></body>"},
        {"type":"text","id":"t2","value":"Blocked"},
        {"type":"webview","id":"bad","url":"javascript:void(0);"},
        {"type":"cameraPreview","id":"cam"}])")));
    OstrevanWebView *view = webView();
    QVERIFY(view);
    if (!waitForTitle(view->page(), u"ready"_s))
        QSKIP("The web engine's page process ended before the page loaded");
    QTest::qWait(300);
    const QString path = qEnvironmentVariable("OSTREVAN_GRAB");
    if (!path.isEmpty())
        QVERIFY(renderer->grab().save(path));
    QVERIFY(renderer->findChild<OstrevanCameraPreview *>());
    bool blockedShown = false;
    for (const QLabel *label : renderer->findChildren<QLabel *>())
        blockedShown = blockedShown || label->text() == u"Blocked unsafe web view URL."_s;
    QVERIFY(blockedShown);
}

int main(int argc, char **argv)
{
    prepareWebEngine();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_WebNodesWidgets test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_web_nodes_widgets.moc"
