/*
 * Pins down how web view and camera nodes are read from JSON, which addresses a page may open, and
 * how a page's plugin actions are answered. Most tests are tables that pass one input to a free
 * function and compare the result. nodeViews instead sends nodes through a composed renderer and
 * inspects the views that come out. The plugin action tests await a coroutine with a recording
 * runner, and the last one also uses the renderer's own runner.
 */
#include "common/Failure.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/ViewKindProps.h"
#include "runtime/WebNodeTypes.h"
#include "support/AwaitTask.h"
#include "support/ComposedRenderer.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Searches depth first, testing a view before its children, and returns null when no id matches.
// The pointer leads into the given tree, so it is valid only while that tree lives.
const ViewNode *findView(const ViewNode &view, const std::string &targetId)
{
    if (view.targetId == targetId)
        return &view;
    for (const ViewNode &child : view.children)
        if (const ViewNode *found = findView(child, targetId))
            return found;
    return nullptr;
}

Json column(Json child)
{
    return Json{{"type", "column"}, {"id", "root"}, {"children", Json::array({std::move(child)})}};
}

} // namespace

// Qt Test pairs slots by name: it runs the _data slot first to build the rows, then the plain slot
// once per row. QFETCH looks columns up by name and type at run time, so a renamed column must
// change in both.
class tst_WebNodes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void webViewStart_data();
    void webViewStart();
    void webViewHeightAndMedia_data();
    void webViewHeightAndMedia();
    void navigation_data();
    void navigation();
    void origins_data();
    void origins();
    void cameraSettings_data();
    void cameraSettings();
    void nodeViews();
    void pluginActionReplies_data();
    void pluginActionReplies();
    void pluginActionRunsFirstArgumentOnly();
};

void tst_WebNodes::webViewStart_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("html");
    using Kind = WebViewStart::Kind;
    QTest::newRow("neither") << R"({})"_ba << int(Kind::Nothing) << u""_s << u""_s;
    // Text made only of spaces or newlines counts as absent for both members, so the result is
    // Nothing and not Blocked.
    QTest::newRow("both blank") << R"({"url":"  ","html":"\n "})"_ba << int(Kind::Nothing)
                                << u""_s << u""_s;
    // Surrounding spaces go and the scheme and host become lower case, but the path keeps its
    // capital P because paths are case-sensitive.
    QTest::newRow("upper-case scheme is normalised")
        << R"({"url":" HTTPS://Example.COM/Path?q=1 "})"_ba << int(Kind::Load)
        << u"https://example.com/Path?q=1"_s << u""_s;
    QTest::newRow("http with port") << R"({"url":"http://127.0.0.1:8080/x"})"_ba
                                    << int(Kind::Load) << u"http://127.0.0.1:8080/x"_s << u""_s;
    // A refused url is not rescued by usable html: the whole node is blocked and both result
    // strings stay empty.
    QTest::newRow("file blocks html too")
        << R"({"url":"file:///etc/passwd","html":"<p>hi</p>"})"_ba << int(Kind::Blocked)
        << u""_s << u""_s;
    QTest::newRow("javascript blocks html too")
        << R"({"url":"javascript:void(0);","html":"<p>hi</p>"})"_ba << int(Kind::Blocked)
        << u""_s << u""_s;
    QTest::newRow("ftp blocks html too")
        << R"({"url":"ftp://files.example.com/a","html":"<p>hi</p>"})"_ba << int(Kind::Blocked)
        << u""_s << u""_s;
    QTest::newRow("no host") << R"({"url":"https://"})"_ba << int(Kind::Blocked) << u""_s
                             << u""_s;
    // A missing scheme is not filled in with https; a url that is not blank but cannot be used is
    // Blocked.
    QTest::newRow("no scheme") << R"({"url":"example.com"})"_ba << int(Kind::Blocked) << u""_s
                               << u""_s;
    // Trimming serves only to decide whether html is blank; the markup itself is passed on with
    // its spaces and newline.
    QTest::newRow("html alone, untrimmed") << R"({"html":"  <b>x</b>\n"})"_ba << int(Kind::Load)
                                           << u""_s << u"  <b>x</b>\n"_s;
    QTest::newRow("url and html") << R"({"url":"https://a.example","html":"<i>y</i>"})"_ba
                                  << int(Kind::Load) << u"https://a.example"_s << u"<i>y</i>"_s;
}

void tst_WebNodes::webViewStart()
{
    QFETCH(QByteArray, node);
    QFETCH(int, kind);
    QFETCH(QString, url);
    QFETCH(QString, html);
    // The qualification is needed because the test slot has the same name and would hide the free
    // function here.
    const WebViewStart start = ostrevan::webViewStart(json(node));
    QCOMPARE(int(start.kind), kind);
    QCOMPARE(QString::fromStdString(start.url), url);
    QCOMPARE(QString::fromStdString(start.html), html);
}

void tst_WebNodes::webViewHeightAndMedia_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("media");
    QTest::newRow("defaults") << R"({})"_ba << 300 << false;
    QTest::newRow("height as text is ignored") << R"({"height":"400"})"_ba << 300 << false;
    QTest::newRow("height number") << R"({"height":420.4})"_ba << 420 << false;
    // The height inside style is used when the node has none of its own.
    QTest::newRow("height from style") << R"({"style":{"height":200}})"_ba << 200 << false;
    QTest::newRow("negative height") << R"({"height":-5})"_ba << 0 << false;
    // Heights are held between 0 and 4096. The limit has to apply before the conversion to int,
    // since 1e12 does not fit a 32-bit int and converting it would be undefined.
    QTest::newRow("huge height") << R"({"height":1e12})"_ba << 4096 << false;
    // One of the three flags is enough to grant media.
    QTest::newRow("allowMedia") << R"({"allowMedia":true})"_ba << 300 << true;
    QTest::newRow("allowMicrophone") << R"({"allowMicrophone":true})"_ba << 300 << true;
    QTest::newRow("allowCamera") << R"({"allowCamera":true})"_ba << 300 << true;
    // Only a JSON true sets a flag; the text "true" and the number 1 do not.
    QTest::newRow("flag as text") << R"({"allowCamera":"true","allowMedia":1})"_ba << 300
                                  << false;
}

void tst_WebNodes::webViewHeightAndMedia()
{
    QFETCH(QByteArray, node);
    QFETCH(int, height);
    QFETCH(bool, media);
    QCOMPARE(webViewHeight(json(node)), height);
    QCOMPARE(webViewGrantsMedia(json(node)), media);
}

void tst_WebNodes::navigation_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << u"https://example.com/a"_s << true;
    QTest::newRow("upper-case http") << u"HTTP://example.com"_s << true;
    // Inline html is given this address as its base, so navigation to it has to be allowed.
    QTest::newRow("inline base") << QString::fromUtf8(webViewInlineBase) << true;
    QTest::newRow("empty") << u""_s << false;
    QTest::newRow("file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("javascript") << u"javascript:void(0);"_s << false;
    QTest::newRow("data") << u"data:text/html,<b>x</b>"_s << false;
    QTest::newRow("custom scheme") << u"myapp://open"_s << false;
}

void tst_WebNodes::navigation()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(webViewAllowsNavigation(url.toStdString()), allowed);
}

void tst_WebNodes::origins_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("origin");
    // 443 is the default port for https, so it disappears together with the path and query; port
    // 8080 in the next row is not a default and stays.
    QTest::newRow("default port dropped") << u"HTTPS://Example.com:443/a?b"_s
                                          << u"https://example.com"_s;
    QTest::newRow("other port kept") << u"http://127.0.0.1:8080/x"_s
                                     << u"http://127.0.0.1:8080"_s;
    QTest::newRow("ipv6") << u"http://[::1]:81/"_s << u"http://[::1]:81"_s;
    // An address without a host has no origin, which is reported as an empty string.
    QTest::newRow("no host") << u"about:blank"_s << u""_s;
    QTest::newRow("data") << u"data:text/html,x"_s << u""_s;
}

void tst_WebNodes::origins()
{
    QFETCH(QString, url);
    QFETCH(QString, origin);
    QCOMPARE(QString::fromStdString(webOrigin(url.toStdString())), origin);
}

void tst_WebNodes::cameraSettings_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("facingMode");
    QTest::addColumn<bool>("autoplay");
    QTest::newRow("defaults") << R"({})"_ba << 320 << false << u"user"_s << false;
    QTest::newRow("height as text") << R"({"height":"400"})"_ba << 320 << false << u"user"_s
                                    << false;
    // Camera heights are held between 280 and 720, so 100 becomes 280 and 1000 becomes 720; a
    // missing or textual height gives 320.
    QTest::newRow("too low") << R"({"height":100})"_ba << 280 << false << u"user"_s << false;
    QTest::newRow("too high") << R"({"height":1000})"_ba << 720 << false << u"user"_s << false;
    QTest::newRow("audio as text") << R"({"audio":"true","autoplay":"true"})"_ba << 320 << false
                                   << u"user"_s << false;
    QTest::newRow("audio") << R"({"audio":true,"autoplay":true})"_ba << 320 << true << u"user"_s
                           << true;
    // allowMicrophone turns audio on just as audio does, while autoplay keeps its own default of
    // false.
    QTest::newRow("allowMicrophone") << R"({"allowMicrophone":true,"facingMode":"environment"})"_ba
                                     << 320 << true << u"environment"_s << false;
}

void tst_WebNodes::cameraSettings()
{
    QFETCH(QByteArray, node);
    QFETCH(int, height);
    QFETCH(bool, audio);
    QFETCH(QString, facingMode);
    QFETCH(bool, autoplay);
    const CameraPreviewSettings settings = cameraPreviewSettings(json(node));
    QCOMPARE(settings.height, height);
    QCOMPARE(settings.audio, audio);
    QCOMPARE(QString::fromStdString(settings.facingMode), facingMode);
    QCOMPARE(settings.autoplay, autoplay);
}

void tst_WebNodes::nodeViews()
{
    AppState appState;
    PluginManager manager(appState);
    // Declared last, so it is destroyed before the app state and plugin manager it was given.
    ComposedRenderer state(appState, manager, [] {});
    // Builds a tree around one node and picks out the view with id "w", which the node must
    // therefore carry. The view is returned by value because the tree ends with the call; a
    // missing view comes back as a default ViewNode.
    auto viewOf = [&](const char *node) {
        const ViewNode tree = state.build(column(json(node)));
        const ViewNode *view = findView(tree, "w");
        return view ? *view : ViewNode();
    };

    const ViewNode empty = viewOf(R"({"type":"webview","id":"w","url":" "})");
    QCOMPARE(empty.kind, ViewNode::emptyBox().kind);

    // The refusal is visible to the user as a text view, and the html is not shown in its place.
    const ViewNode blocked =
        viewOf(R"({"type":"webview","id":"w","url":"file:///x","html":"<p>hi</p>"})");
    QCOMPARE(blocked.kind, std::string("text"));
    QCOMPARE(blocked.props.as<TextProps>().text, std::string("Blocked unsafe web view URL."));

    const ViewNode inline_ =
        viewOf(R"({"type":"webview","id":"w","html":"<p>hi</p>","allowCamera":true})");
    QCOMPARE(inline_.kind, std::string("webview"));
    QVERIFY(inline_.props.is<WebViewProps>());
    // This refers into inline_, which stays alive for the checks below.
    const WebViewProps &web = inline_.props.as<WebViewProps>();
    QCOMPARE(web.html, std::string("<p>hi</p>"));
    QCOMPARE(web.url, std::string());
    QCOMPARE(web.baseUrl, std::string(webViewInlineBase));
    // With no url, the inline base supplies the only origin in the list.
    QCOMPARE(web.actionOrigins, std::vector<std::string>{"https://inline.ostrevan.invalid"});
    QVERIFY(web.grantMedia);
    QCOMPARE(web.height, 300.0);

    const ViewNode camera = viewOf(R"({"type":"cameraPreview","id":"w","height":1000})");
    QCOMPARE(camera.kind, std::string("cameraPreview"));
    QVERIFY(camera.props.is<CameraPreviewProps>());
    const CameraPreviewSettings &settings = camera.props.as<CameraPreviewProps>().settings;
    // The requested 1000 arrives as 720, so the limit from the settings table also holds for a
    // rendered node.
    QCOMPARE(settings.height, 720);
    QCOMPARE(settings.facingMode, std::string("user"));
    QVERIFY(!settings.audio);
}

void tst_WebNodes::pluginActionReplies_data()
{
    // arguments is the raw text a page sends, failure is the message the runner throws (empty for
    // success), and runs says whether the runner is reached at all.
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("runs");
    QTest::newRow("ran") << R"([{"action":"x"}])"_ba << u""_s << R"({"ok":true})"_ba << true;
    // A failing action still counts as run; its message goes back to the page behind the
    // "Exception: " prefix.
    QTest::newRow("failed") << R"([{"action":"x"}])"_ba << u"no such thing"_s
                            << R"({"ok":false,"error":"Exception: no such thing"})"_ba << true;
    QTest::newRow("text argument") << R"(["x"])"_ba << u""_s
                                   << R"({"ok":false,"error":"pluginAction expects an action map"})"_ba
                                   << false;
    QTest::newRow("no arguments") << R"([])"_ba << u""_s
                                  << R"({"ok":false,"error":"pluginAction expects an action map"})"_ba
                                  << false;
    // A list around the map is not unwrapped: the first argument itself must be an object.
    QTest::newRow("list argument") << R"([[{"action":"x"}]])"_ba << u""_s
                                   << R"({"ok":false,"error":"pluginAction expects an action map"})"_ba
                                   << false;
    QTest::newRow("not JSON") << R"([{"action":)"_ba << u""_s
                              << R"({"ok":false,"error":"pluginAction expects an action map"})"_ba
                              << false;
    // The brackets balance, so this is well-formed JSON and depth is the only ground for refusal.
    // The inner lists alone exceed the limit by 8, before the outer list and map are counted.
    QTest::newRow("nested too deeply")
        << "[{\"a\":" + QByteArray(jsonDepthLimit + 8, '[') + QByteArray(jsonDepthLimit + 8, ']') +
               "}]"
        << u""_s << R"({"ok":false,"error":"pluginAction arguments are nested too deeply"})"_ba
        << false;
    // The string value alone is as long as the limit, and the ten characters around it push the
    // text over.
    QTest::newRow("too large")
        << "[{\"a\":\"" + QByteArray(int(pluginActionTextLimit), 'x') + "\"}]" << u""_s
        << R"({"ok":false,"error":"pluginAction arguments are too large"})"_ba << false;
}

void tst_WebNodes::pluginActionReplies()
{
    QFETCH(QByteArray, arguments);
    QFETCH(QString, failure);
    QFETCH(QByteArray, reply);
    QFETCH(bool, runs);
    // Counting calls tells a request refused before the runner from one that the runner itself
    // failed.
    int ran = 0;
    // The captures live in this lambda object, not in the coroutine's frame, so run must outlive
    // the task; awaiting it within this function ensures that.
    auto run = [&](Json) -> QCoro::Task<> {
        ++ran;
        if (!failure.isEmpty())
            throw Failure(failure.toStdString());
        // This statement makes the lambda a coroutine; without it the body would be an ordinary
        // function that returns no task.
        co_return;
    };
    const Json answer = awaitTask(answerPluginAction(arguments.toStdString(), run));
    // The expected reply is parsed and written out again, so its spacing in the table does not
    // matter.
    QCOMPARE(jsonText(answer), jsonText(json(reply)));
    QCOMPARE(ran, runs ? 1 : 0);
}

void tst_WebNodes::pluginActionRunsFirstArgumentOnly()
{
    std::vector<Json> ran;
    auto run = [&](Json action) -> QCoro::Task<> {
        ran.push_back(std::move(action));
        co_return;
    };
    const Json answer = awaitTask(answerPluginAction(
        R"([{"action":"setPluginData","key":"k","value":{"n":1}},{"action":"other"}])", run));
    QCOMPARE(jsonText(answer), u"{\"ok\":true}"_s);
    QCOMPARE(ran.size(), std::size_t(1));
    // The runner receives the whole first map, nested value included, and the second action is
    // dropped without an error.
    QCOMPARE(jsonText(ran.front()),
             u"{\"action\":\"setPluginData\",\"key\":\"k\",\"value\":{\"n\":1}}"_s);

    // The renderer's runner: a name that is neither an action nor a command is the page's
    // failure.
    AppState appState;
    PluginManager manager(appState);
    ComposedRenderer state(appState, manager, [] {});
    // The unknown command's failure takes the same route as the thrown Failure in the table, hence
    // the same prefix in the reply.
    const Json refused = awaitTask(answerPluginAction(
        R"([{"action":"x"}])", [&state](Json action) { return runPageAction(state, action); }));
    QCOMPARE(jsonText(refused),
             u"{\"ok\":false,\"error\":\"Exception: Command not found: x\"}"_s);
}

// With Qt Gui or Widgets linked this creates a GUI application, so a machine without a display
// needs a platform plugin such as offscreen.
QTEST_MAIN(tst_WebNodes)
#include "tst_web_nodes.moc"
