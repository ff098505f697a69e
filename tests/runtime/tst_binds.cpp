#include "plugins/PluginManager.h"
#include "support/ComposedRenderer.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_Binds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void writeAndReadBack_data();
    void writeAndReadBack();
    void reads_data();
    void reads();
    void writeCreatesTheActiveRequest();
    void requestFieldWritesSaveAndNotify();
    void writesReachBoundTextModels();
    void writesAreRecordedFirst();
    void aWriteThatWouldMakeTheEntryTooLongIsDropped();
    void programSetsNeverReachUserEditHandlers();

private:
    std::unique_ptr<CountingAppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
};

void tst_Binds::init()
{
    appState = std::make_unique<CountingAppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    sharedControllerBinds().clear();
}

void tst_Binds::cleanup()
{
    sharedControllerBinds().clear();
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_Binds::writeAndReadBack_data()
{
    QTest::addColumn<QByteArray>("pluginData");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored"); // the plugin data afterwards
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<int>("notifications");

    QTest::newRow("one inner segment") << R"({"p":{"keep":1}})"_ba << u"pluginData.p.v"_s << u"x"_s
                                       << R"({"p":{"keep":1,"v":"x"}})"_ba << u"x"_s << 1;
    QTest::newRow("the flat key is replaced by the nested value")
        << R"({"p":{"a.b":"old","z":0}})"_ba << u"pluginData.p.a.b"_s << u"new"_s
        << R"({"p":{"z":0,"a":{"b":"new"}}})"_ba << u"new"_s << 1;
    QTest::newRow("a text on the way becomes a map")
        << R"({"p":{"a":"text"}})"_ba << u"pluginData.p.a.b"_s << u"x"_s
        << R"({"p":{"a":{"b":"x"}}})"_ba << u"x"_s << 1;
    QTest::newRow("a list on the way becomes a map")
        << R"({"p":{"a":[1],"b":2}})"_ba << u"pluginData.p.a.c.d"_s << u"x"_s
        << R"({"p":{"a":{"c":{"d":"x"}},"b":2}})"_ba << u"x"_s << 1;
    QTest::newRow("a missing entry is made")
        << R"({})"_ba << u"pluginData.p.v"_s << u"x"_s << R"({"p":{"v":"x"}})"_ba << u"x"_s << 1;
    QTest::newRow("an entry that is no map is replaced")
        << R"({"p":"text"})"_ba << u"pluginData.p.v"_s << u"x"_s << R"({"p":{"v":"x"}})"_ba
        << u"x"_s << 1;
    QTest::newRow("true is a boolean") << R"({})"_ba << u"pluginData.p.v"_s << u"true"_s
                                       << R"({"p":{"v":true}})"_ba << u"true"_s << 1;
    QTest::newRow("True stays text") << R"({})"_ba << u"pluginData.p.v"_s << u"True"_s
                                     << R"({"p":{"v":"True"}})"_ba << u"True"_s << 1;
    QTest::newRow("42 stays text")
        << R"({})"_ba << u"pluginData.p.v"_s << u"42"_s << R"({"p":{"v":"42"}})"_ba << u"42"_s << 1;
    QTest::newRow("a JSON map with blanks around")
        << R"({})"_ba << u"pluginData.p.cfg"_s << u"  {\"a\": 1}  "_s
        << R"({"p":{"cfg":{"a":1}}})"_ba << u"{\n  \"a\": 1\n}"_s << 1;
    QTest::newRow("a JSON list") << R"({})"_ba << u"pluginData.p.l"_s << u"[1, \"x\"]"_s
                                 << R"({"p":{"l":[1,"x"]}})"_ba << u"[\n  1,\n  \"x\"\n]"_s << 1;
    QTest::newRow("malformed JSON is stored as written")
        << R"({})"_ba << u"pluginData.p.cfg"_s << u" {nope} "_s << R"({"p":{"cfg":" {nope} "}})"_ba
        << u" {nope} "_s << 1;
    QTest::newRow("a plugin key alone stores nothing")
        << R"({"p":{"v":1}})"_ba << u"pluginData.p"_s << u"x"_s << R"({"p":{"v":1}})"_ba << u""_s
        << 0;
    QTest::newRow("the importer draft does not notify")
        << R"({})"_ba << u"pluginData.variableImporter.draft.name"_s << u"x"_s
        << R"({"variableImporter":{"draft":{"name":"x"}}})"_ba << u"x"_s << 0;
    QTest::newRow("response body stores nothing")
        << R"({})"_ba << u"response.body"_s << u"x"_s << R"({})"_ba << u""_s << 0;
    QTest::newRow("unknown families store nothing")
        << R"({})"_ba << u"workspace.name"_s << u"x"_s << R"({})"_ba << u""_s << 0;
}

void tst_Binds::writeAndReadBack()
{
    QFETCH(QByteArray, pluginData);
    QFETCH(QString, path);
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    QFETCH(QString, readBack);
    QFETCH(int, notifications);
    appState->pluginData = json(pluginData);
    renderer->writeBind(path.toStdString(), text.toStdString());
    QCOMPARE(jsonText(appState->pluginData), jsonText(json(stored)));
    QCOMPARE(QString::fromStdString(renderer->readBind(path.toStdString())), readBack);
    QCOMPARE(appState->notifications(), notifications);
    QCOMPARE(appState->saves(), 0);
}

void tst_Binds::reads_data()
{
    QTest::addColumn<bool>("withRequest");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::newRow("method without a request") << false << u"activeRequest.method"_s << u"GET"_s;
    QTest::newRow("url without a request") << false << u"activeRequest.url"_s << u""_s;
    QTest::newRow("status before a response") << false << u"response.statusCode"_s << u"-"_s;
    QTest::newRow("name") << true << u"activeRequest.name"_s << u"Req"_s;
    QTest::newRow("method") << true << u"activeRequest.method"_s << u"POST"_s;
    QTest::newRow("body") << true << u"activeRequest.body"_s << u"{}"_s;
    QTest::newRow("other request fields") << true << u"activeRequest.headers"_s << u""_s;
    QTest::newRow("response body") << true << u"response.body"_s << u"ok"_s;
    QTest::newRow("status") << true << u"response.statusCode"_s << u"204"_s;
    QTest::newRow("flat key first") << true << u"pluginData.p.a.b"_s << u"flat"_s;
    QTest::newRow("number") << true << u"pluginData.p.n"_s << u"1.5"_s;
    QTest::newRow("null") << true << u"pluginData.p.none"_s << u""_s;
    QTest::newRow("lists are not indexed") << true << u"pluginData.p.list.0"_s << u""_s;
    QTest::newRow("missing entry") << true << u"pluginData.q.v"_s << u""_s;
}

void tst_Binds::reads()
{
    QFETCH(bool, withRequest);
    QFETCH(QString, path);
    QFETCH(QString, value);
    if (withRequest) {
        appState->activeRequest =
            std::make_shared<ApiRequest>("1", "Req", "POST", "http://x", HeaderMap{}, "{}");
        appState->response = ApiResponse(204, {}, "ok");
        appState->pluginData =
            json(R"({"p":{"a.b":"flat","a":{"b":"nested"},"n":1.5,"none":null,"list":["x"]}})");
    }
    QCOMPARE(QString::fromStdString(renderer->readBind(path.toStdString())), value);
}

void tst_Binds::writeCreatesTheActiveRequest()
{
    renderer->writeBind("activeRequest.url", "https://example.test/a");
    QCOMPARE(appState->collections.size(), std::size_t(1));
    QCOMPARE(appState->collections.front()->name, "My Collection");
    QCOMPARE(appState->activeCollection, appState->collections.front());
    QCOMPARE(appState->collections.front()->requests.size(), std::size_t(1));
    QCOMPARE(appState->activeRequest, appState->collections.front()->requests.front());
    QCOMPARE(appState->activeRequest->name, "New Request");
    QCOMPARE(appState->activeRequest->url, "https://example.test/a");

    // A collection without requests gets one; an existing collection is reused.
    appState->activeRequest = nullptr;
    appState->activeCollection = nullptr;
    appState->collections.front()->requests.clear();
    renderer->writeBind("activeRequest.unknownField", "x");
    QCOMPARE(appState->collections.size(), std::size_t(1));
    QVERIFY(appState->activeRequest);
    QCOMPARE(appState->activeRequest->url, std::string(kSampleRequestUrl));
}

void tst_Binds::requestFieldWritesSaveAndNotify()
{
    appState->activeRequest =
        std::make_shared<ApiRequest>("1", "Req", "GET", "http://x", HeaderMap{}, "");
    renderer->writeBind("activeRequest.method", "PUT");
    QCOMPARE(appState->activeRequest->method, "PUT");
    QStringList events = appState->events;
    events.removeAll(u"save done"_s);
    QCOMPARE(events, (QStringList{u"save"_s, u"notify"_s}));
}

void tst_Binds::writesReachBoundTextModels()
{
    TextModel &one = renderer->textModels().modelFor("one");
    TextModel &two = renderer->textModels().modelFor("two");
    TextModel &other = renderer->textModels().modelFor("other");
    sharedControllerBinds()["one"] = "response.body";
    sharedControllerBinds()["two"] = "response.body";
    sharedControllerBinds()["other"] = "response.statusCode";
    sharedControllerBinds()["elsewhere"] = "response.body"; // another renderer's input
    two.userEdited(u"typed"_s, 2, 2, 2, nullptr);
    int changes = 0;
    connect(&one, &TextModel::changed, this, [&] { ++changes; });

    renderer->writeBind("response.body", "new text");
    QCOMPARE(one.text(), u"new text"_s);
    QCOMPARE(one.cursor(), 8);
    QCOMPARE(two.text(), u"new text"_s);
    QCOMPARE(two.cursor(), 8);
    QCOMPARE(other.text(), u""_s);
    QVERIFY(!renderer->textModels().find("elsewhere"));
    QCOMPARE(changes, 1);
    // A model that shows the value already is left alone.
    renderer->writeBind("response.body", "new text");
    QCOMPARE(changes, 1);
    QCOMPARE(appState->notifications(), 0);
}

void tst_Binds::writesAreRecordedFirst()
{
    QStringList order;
    RuntimeBinds binds(*appState, renderer->textModels(),
                       [&](const std::string &path, const std::string &value) {
                           order << QString::fromStdString(path + "=" + value);
                       });
    connect(appState.get(), &AppState::changed, this, [&] { order << u"notify"_s; });
    binds.writeBind("pluginData.p", "nothing stored");
    binds.writeBind("pluginData.p.v", "x");
    QCOMPARE(order,
             (QStringList{u"pluginData.p=nothing stored"_s, u"pluginData.p.v=x"_s, u"notify"_s}));
}

void tst_Binds::aWriteThatWouldMakeTheEntryTooLongIsDropped()
{
    appState->pluginData = json(R"({"p":{"a":"kept"}})");
    renderer->writeBind("pluginData.p.big", std::string(AppState::pluginDataValueLimit, 'x'));
    QCOMPARE(jsonText(appState->pluginData), uR"({"p":{"a":"kept"}})"_s);
    QCOMPARE(appState->notifications(), 0);
    renderer->writeBind("pluginData.p.small", "y");
    QCOMPARE(jsonText(appState->pluginData), uR"({"p":{"a":"kept","small":"y"}})"_s);
}

void tst_Binds::programSetsNeverReachUserEditHandlers()
{
    TextModel model;
    QList<TextModel::Source> sources;
    connect(&model, &TextModel::changed, this,
            [&](TextModel::Source source, const QObject *) { sources << source; });
    model.setText(u"abc"_s);
    QCOMPARE(sources, QList<TextModel::Source>{TextModel::Source::Program});
    QCOMPARE(model.cursor(), 3);
    QVERIFY(model.selectionValid());
    model.userEdited(u"abcd"_s, 9, 5, 1, this);
    QCOMPARE(sources.last(), TextModel::Source::User);
    QCOMPARE(model.cursor(), 4);
    QCOMPARE(model.selectionStart(), 1);
    QCOMPARE(model.selectionEnd(), 4);
    model.setText(u"abcd"_s);
    QCOMPARE(sources.size(), 2);
    model.setFocused(true);
    QVERIFY(model.focused());

    // Released with the renderer.
    renderer->textModels().modelFor("x");
    renderer->dispose();
    QCOMPARE(renderer->textModels().size(), std::size_t(0));
}

QTEST_GUILESS_MAIN(tst_Binds)
#include "tst_binds.moc"
