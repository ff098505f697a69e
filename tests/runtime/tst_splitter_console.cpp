#include "plugins/PluginManager.h"
#include "runtime/PanelSplitter.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/ViewKindProps.h"
#include "support/ComposedRenderer.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QSignalSpy>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A row of two panels around a splitter, inside the definition's layout.
Json definitionWith(Json previous, Json next)
{
    previous["type"] = "panel";
    previous["id"] = "left";
    next["type"] = "panel";
    next["id"] = "right";
    return Json{{"title", "T"},
                {"theme", Json::object()},
                {"layout",
                 {{"type", "row"},
                  {"id", "shell"},
                  {"children",
                   Json::array({previous,
                                {{"type", "splitter"}, {"previousId", "left"}, {"nextId", "right"}},
                                next})}}}};
}

double widthOf(Json &definition, const std::string &id)
{
    Json *node = findNodeById(definition, id);
    if (!node || !node->contains("width") || !node->at("width").is_number())
        return -1;
    return node->at("width").get<double>();
}

const ViewNode *findKind(const ViewNode &view, const std::string &kind)
{
    if (view.kind == kind)
        return &view;
    for (const ViewNode &child : view.children) {
        if (const ViewNode *found = findKind(child, kind))
            return found;
    }
    return nullptr;
}

QStringList textsOf(const ViewNode &card)
{
    QStringList texts;
    for (const ViewNode &child : card.children)
        texts << QString::fromStdString(child.props.as<TextProps>().text);
    return texts;
}

} // namespace

class tst_SplitterConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void readSizingDouble_data();
    void readSizingDouble();
    void findNodeById();
    void moveBoundary_data();
    void moveBoundary();
    void impossibleLimitsChangeNothing_data();
    void impossibleLimitsChangeNothing();
    void nestedPanelsKeepTheirWidths();
    void resizeRepublishesTheDefinition();
    void missingPanelPublishesNothing();
    void splitterView();
    void consoleShowsNewestFortyLines();
    void consoleWithoutLines_data();
    void consoleWithoutLines();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
};

void tst_SplitterConsole::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
}

void tst_SplitterConsole::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_SplitterConsole::readSizingDouble_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("number") << "300"_ba << 300.0;
    QTest::newRow("fraction") << "12.5"_ba << 12.5;
    QTest::newRow("numeric text") << R"("260")"_ba << 260.0;
    QTest::newRow("padded numeric text") << R"(" 42 ")"_ba << 42.0;
    QTest::newRow("other text") << R"("wide")"_ba << 7.0;
    QTest::newRow("infinite text") << R"("inf")"_ba << 7.0;
    QTest::newRow("boolean") << "true"_ba << 7.0;
    QTest::newRow("null") << "null"_ba << 7.0;
    QTest::newRow("map") << "{}"_ba << 7.0;
}

void tst_SplitterConsole::readSizingDouble()
{
    QFETCH(QByteArray, value);
    QFETCH(double, expected);
    const Json parsed = parseJson(value.toStdString());
    QCOMPARE(ostrevan::readSizingDouble(&parsed, 7), expected);
    QCOMPARE(nodeWidth(Json{{"width", parsed}}, 7), expected);
    QCOMPARE(ostrevan::readSizingDouble(nullptr, 7), 7.0);
    QCOMPARE(nodeWidth(Json::object(), 7), 7.0);
}

void tst_SplitterConsole::findNodeById()
{
    Json tree = parseJson(R"({"layout":{"id":"root","children":[
        {"id":"a","meta":{"id":"hidden"}},
        {"targetId":"b"},
        {"id":5},
        {"id":"b","children":[{"id":"a"}]}]},
        "extra":[[{"id":"deep"}]]})");
    Json *first = ostrevan::findNodeById(tree, "a");
    QVERIFY(first);
    QCOMPARE(first->contains("meta"), true);
    // Every value is searched, not only children.
    QVERIFY(ostrevan::findNodeById(tree, "hidden"));
    QVERIFY(ostrevan::findNodeById(tree, "deep"));
    // `targetId` is not compared; ids compare as text.
    QCOMPARE(lenientText(*ostrevan::findNodeById(tree, "b"), "id"), "b");
    QVERIFY(ostrevan::findNodeById(tree, "5"));
    QVERIFY(!ostrevan::findNodeById(tree, "missing"));
    // The answer is the map itself.
    (*first)["width"] = 3;
    QCOMPARE(jsonText(tree["layout"]["children"][0]["width"]), jsonText(Json(3)));
}

void tst_SplitterConsole::moveBoundary_data()
{
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("next");
    QTest::addColumn<double>("movement");
    QTest::addColumn<double>("previousWidth");
    QTest::addColumn<double>("nextWidth");
    QTest::newRow("grow within limits") << R"({"width":300})"_ba
                                        << R"({"width":600})"_ba << 50.0 << 350.0 << 550.0;
    QTest::newRow("previous stops at its maximum")
        << R"({"width":300})"_ba
        << R"({"width":600})"_ba << 400.0 << 520.0 << 380.0;
    QTest::newRow("shrink") << R"({"width":300})"_ba
                            << R"({"width":600})"_ba << -50.0 << 250.0 << 650.0;
    QTest::newRow("previous stops at its minimum")
        << R"({"width":300})"_ba
        << R"({"width":600})"_ba << -500.0 << 180.0 << 720.0;
    QTest::newRow("numeric text width") << R"({"width":"260"})"_ba
                                        << R"({"width":600})"_ba << 10.0 << 270.0 << 590.0;
    QTest::newRow("missing width starts at the minimum")
        << "{}"_ba
        << R"({"width":600})"_ba << 20.0 << 200.0 << 580.0;
    QTest::newRow("next pinned at its minimum") << R"({"width":300})"_ba
                                                << R"({"width":240})"_ba << 100.0 << 400.0 << 240.0;
    QTest::newRow("next stops at its maximum")
        << R"({"width":300})"_ba
        << R"({"width":990})"_ba << -100.0 << 200.0 << 1000.0;
}

void tst_SplitterConsole::moveBoundary()
{
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, next);
    QFETCH(double, movement);
    QFETCH(double, previousWidth);
    QFETCH(double, nextWidth);
    Json definition =
        definitionWith(parseJson(previous.toStdString()), parseJson(next.toStdString()));
    QVERIFY(moveSplitterBoundary(definition, "left", "right", movement, SplitterLimits{}));
    QCOMPARE(widthOf(definition, "left"), previousWidth);
    QCOMPARE(widthOf(definition, "right"), nextWidth);
}

void tst_SplitterConsole::impossibleLimitsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("splitter");
    QTest::newRow("previous minimum above its maximum")
        << R"({"minPrevious":600,"maxPrevious":500})"_ba;
    QTest::newRow("next minimum above its maximum") << R"({"minNext":"900","maxNext":800})"_ba;
}

void tst_SplitterConsole::impossibleLimitsChangeNothing()
{
    QFETCH(QByteArray, splitter);
    const SplitterLimits limits = SplitterLimits::ofNode(parseJson(splitter.toStdString()));
    Json definition = definitionWith(Json{{"width", 300}}, Json{{"width", 600}});
    const Json before = definition;
    QVERIFY(!moveSplitterBoundary(definition, "left", "right", 50, limits));
    QCOMPARE(jsonText(definition), jsonText(before));
}

void tst_SplitterConsole::nestedPanelsKeepTheirWidths()
{
    // The next panel lives inside the previous one: adding a key to the outer map must not
    // leave the inner one's address behind.
    Json definition = parseJson(R"({"layout":{"id":"outer","a":1,"children":[{"id":"inner"}]}})");
    QVERIFY(moveSplitterBoundary(definition, "outer", "inner", 30, SplitterLimits{}));
    QCOMPARE(widthOf(definition, "outer"), 210.0);
    QCOMPARE(widthOf(definition, "inner"), 240.0);
}

void tst_SplitterConsole::resizeRepublishesTheDefinition()
{
    manager->setAppDefinition(definitionWith(Json{{"width", 300}}, Json{{"width", 600}}));
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);
    resizeNodesById(*manager, "right", "left", 50, SplitterLimits{});
    QCOMPARE(published.size(), 1);
    Json definition = manager->appDefinition();
    QCOMPARE(widthOf(definition, "left"), 350.0);
    QCOMPARE(widthOf(definition, "right"), 550.0);
    QCOMPARE(jsonText(definition["title"]), jsonText(Json("T")));
}

void tst_SplitterConsole::missingPanelPublishesNothing()
{
    manager->setAppDefinition(definitionWith(Json{{"width", 300}}, Json{{"width", 600}}));
    const Json before = manager->appDefinition();
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);
    resizeNodesById(*manager, "nowhere", "left", 50, SplitterLimits{});
    resizeNodesById(*manager, "right", "nowhere", 50, SplitterLimits{});
    QCOMPARE(published.size(), 0);
    QCOMPARE(jsonText(manager->appDefinition()), jsonText(before));
}

void tst_SplitterConsole::splitterView()
{
    const ViewNode view = renderer->build(Json{{"type", "row"},
                                               {"id", "r"},
                                               {"wrap", false},
                                               {"children", Json::array({{{"type", "splitter"},
                                                                          {"id", "handle"},
                                                                          {"previousId", "left"},
                                                                          {"nextId", "right"},
                                                                          {"minPrevious", "100"},
                                                                          {"maxNext", "oops"}}})}});
    const ViewNode *handle = findKind(view, "splitter");
    QVERIFY(handle);
    QVERIFY(handle->props.is<SplitterProps>());
    const SplitterProps &props = handle->props.as<SplitterProps>();
    QCOMPARE(props.previousId, "left");
    QCOMPARE(props.nextId, "right");
    QCOMPARE(props.limits.minPrevious, 100.0);
    QCOMPARE(props.limits.maxPrevious, 520.0);
    QCOMPARE(props.limits.minNext, 240.0);
    QCOMPARE(props.limits.maxNext, 1000.0);
    QCOMPARE(props.width, 8.0);
    QCOMPARE(handle->width, std::optional<double>(8.0));
}

void tst_SplitterConsole::consoleShowsNewestFortyLines()
{
    Json lines = Json::array();
    for (int i = 1; i <= 100; ++i)
        lines.push_back("line " + std::to_string(i));
    lines[99] = Json{{"n", 100}};
    appState->pluginData["pluginDebugLogs"] = lines;
    const ViewNode view = renderer->build(Json{{"type", "debugConsole"}});
    QCOMPARE(view.targetId, "debugConsole");
    QCOMPARE(view.kind, "card");
    QStringList expected{u"Plugin Debug Console"_s, uR"({"n":100})"_s};
    for (int i = 99; i >= 61; --i)
        expected << u"line %1"_s.arg(i);
    QCOMPARE(textsOf(view), expected);
    QCOMPARE(view.children[0].props.as<TextProps>().style.weight, 700);
    QCOMPARE(view.children[0].props.as<TextProps>().marginBottom, 8.0);
    QVERIFY(view.children[1].props.as<TextProps>().selectable);
    QCOMPARE(view.props.as<CardProps>().padding, 12.0);
}

void tst_SplitterConsole::consoleWithoutLines_data()
{
    QTest::addColumn<QByteArray>("logs");
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("empty list") << "[]"_ba;
    QTest::newRow("not a list") << R"("text")"_ba;
}

void tst_SplitterConsole::consoleWithoutLines()
{
    QFETCH(QByteArray, logs);
    if (!logs.isNull())
        appState->pluginData["pluginDebugLogs"] = parseJson(logs.toStdString());
    const ViewNode view = renderer->build(Json{{"type", "debugConsole"}, {"title", "Logs"}});
    QCOMPARE(textsOf(view), (QStringList{u"Logs"_s, u"No debug logs yet"_s}));
}

QTEST_GUILESS_MAIN(tst_SplitterConsole)
#include "tst_splitter_console.moc"
