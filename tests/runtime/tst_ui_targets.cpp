#include "plugins/AppDefinitionBuilder.h"
#include "support/ComposedRenderer.h"
#include "plugins/PluginManager.h"
#include "runtime/NodePipeline.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/UiTargetIds.h"
#include "runtime/UiTargetLookup.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/UiTargetRegistry.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Publishes definitions without plugins.
class DefinitionManager : public PluginManager
{
public:
    using PluginManager::PluginManager;
    void publishAppDefinition(Json definition)
    {
        appDefinitionBuilder().publishAppDefinition(std::move(definition));
    }
};

QStringList targetsOf(const ViewNode &view)
{
    QStringList ids;
    for (const ViewNode &child : view.children)
        ids << QString::fromStdString(child.targetId);
    return ids;
}

const Json &registryRecord(const char *id)
{
    static const Json none;
    const Json *record = UiTargetRegistry::shared().find(id);
    return record ? *record : none;
}

} // namespace

class tst_UiTargets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void targetIds_data();
    void targetIds();
    void nodeIdsAfterEnsure_data();
    void nodeIdsAfterEnsure();
    void recordOfANode();
    void roles_data();
    void roles();
    void roleKeywordsAtEveryPlace();
    void coreTargets();
    void responsePseudoTargets_data();
    void responsePseudoTargets();
    void responseLineTargetsAreBounded();
    void nativeNodes();
    void measuredRects();
    void recordLookup();
    void definitionLookup();
    void joinedRecord_data();
    void joinedRecord();
    void projectionOfANode();
    void candidates();
    void candidatesOfPunctuation();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<DefinitionManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;

    ViewNode build(const Json &layout) { return renderer->build(layout); }
    UiTargetLookup &lookup() { return renderer->targetLookup(); }
};

void tst_UiTargets::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<DefinitionManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
}

void tst_UiTargets::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_UiTargets::targetIds_data()
{
    QTest::addColumn<QByteArray>("nodes");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("given target id, canonical")
        << R"([{"type":"button","targetId":"  Send Button "}])"_ba << QStringList{u"sendButton"_s};
    QTest::newRow("id when the target id is null")
        << R"([{"type":"button","targetId":null,"id":" main panel"}])"_ba
        << QStringList{u"mainPanel"_s};
    QTest::newRow("a blank target id hides the id")
        << R"([{"type":"button","targetId":"","id":"foo","text":"Go"}])"_ba
        << QStringList{u"core.button.go"_s};
    QTest::newRow("well-known types share their id")
        << R"([{"type":"webview"},{"type":"webview"},{"type":"sidebar"},{"type":"send"}])"_ba
        << QStringList{u"webview"_s, u"webview"_s, u"leftSidebar"_s, u"sendButton"_s};
    QTest::newRow("generated ids are made unique by the counter")
        << R"([{"type":"button","text":"Run!","pluginId":"Acme Tools"},
               {"type":"button","text":"Run!","pluginId":"Acme Tools"}])"_ba
        << QStringList{u"acme-tools.button.run"_s, u"acme-tools.button.run.1"_s};
    QTest::newRow("a core target id counts as taken")
        << R"([{"type":"button","text":"Click add body"}])"_ba
        << QStringList{u"core.button.click-add-body.1"_s};
    QTest::newRow("no type and no texts")
        << R"([{"flex":1}])"_ba << QStringList{u"core.node.node"_s};
    QTest::newRow("empty labels are numbered")
        << R"([{"type":"text","text":""},{"type":"text","text":"!!"}])"_ba
        << QStringList{u"core.text.1"_s, u"core.text.2"_s};
    QTest::newRow("the source plugin comes first")
        << R"([{"type":"card","title":"Stats","sourcePluginId":"a.b","pluginId":"c"},
               {"type":"card","title":"Stats","pluginId":"  "}])"_ba
        << QStringList{u"a-b.card.stats"_s, u"core.card.stats"_s};
    QTest::newRow("label from the first non-null text")
        << R"([{"type":"text","text":null,"label":"Hello World"},{"type":"divider","value":7}])"_ba
        << QStringList{u"core.text.hello-world"_s, u"core.divider.7"_s};
}

void tst_UiTargets::targetIds()
{
    QFETCH(QByteArray, nodes);
    QFETCH(QStringList, ids);
    const ViewNode view = build(Json{{"type", "column"}, {"id", "col"}, {"children", json(nodes)}});
    QCOMPARE(targetsOf(view), ids);
}

void tst_UiTargets::nodeIdsAfterEnsure_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("id filled from the target id")
        << R"({"targetId":"  Send Button "})"_ba
        << R"({"targetId":"sendButton","id":"sendButton"})"_ba;
    QTest::newRow("an own id stays") << R"({"targetId":"  Send Button ","id":"x"})"_ba
                                     << R"({"targetId":"sendButton","id":"x"})"_ba;
    QTest::newRow("a null id is filled")
        << R"({"id":null,"type":"webview"})"_ba
        << R"({"id":"webview","type":"webview","targetId":"webview"})"_ba;
}

void tst_UiTargets::nodeIdsAfterEnsure()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, after);
    Json map = json(node);
    renderer->targetIds().ensureTargetId(map);
    QCOMPARE(jsonText(map), jsonText(json(after)));
}

void tst_UiTargets::recordOfANode()
{
    appState->pluginData["p"] = Json{{"v", "hello"}};
    build(json(R"({"type":"button","id":"b1","text":"Run it","class":"primary  big",
        "classes":[" a  b",3],"action":{"command":" demo.run "},"payload":{"x":1},
        "bind":" pluginData.p.v ","expanded":null})"));
    const QByteArray expected1 = R"({
        "targetId":"b1","id":"b1","type":"button","role":"general","label":"Run it",
        "value":"hello","text":"Run it","expanded":null,"bind":"pluginData.p.v",
        "selector":"#b1","action":{"command":" demo.run "},"command":"demo.run",
        "payload":{"x":1},"clickable":true,
        "classes":["button","role-general","primary","big","a","b","3","has-action","has-command"],
        "aliases":["b1","Run it","general","button","demo.run"]})";
    QCOMPARE(jsonText(registryRecord("b1")), jsonText(json(expected1)));

    // An own label is kept as it is; a text node is no clickable target.
    build(json(R"({"type":"text","id":"t","label":{"x":1},"command":null,"value":5})"));
    const QByteArray expected2 = R"({
        "targetId":"t","id":"t","type":"text","role":"general","label":{"x":1},"value":5,
        "selector":"#t","clickable":false,"classes":["text","role-general"],
        "aliases":["t","{\"x\":1}","general","text"]})";
    QCOMPARE(jsonText(registryRecord("t")), jsonText(json(expected2)));
}

void tst_UiTargets::roles_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("role");
    QTest::newRow("send before header")
        << R"({"type":"button","text":"Send headers"})"_ba << u"sendRequest"_s;
    QTest::newRow("run request") << R"({"type":"button","text":"Run Request"})"_ba
                                 << u"sendRequest"_s;
    QTest::newRow("header") << R"({"type":"text","value":"Request Headers"})"_ba << u"headers"_s;
    QTest::newRow("endpoint") << R"({"type":"input","label":"Endpoint"})"_ba << u"url"_s;
    QTest::newRow("folder") << R"({"type":"button","text":"New Folder"})"_ba << u"collection"_s;
    QTest::newRow("action map text")
        << R"({"type":"button","text":"Go","action":{"name":"pluginThing"}})"_ba << u"plugin"_s;
    QTest::newRow("a bound value")
        << R"({"type":"input","id":"x","bind":"pluginData.p.v"})"_ba << u"tabs"_s;
    QTest::newRow("none") << R"({"type":"text","value":"Hello"})"_ba << u"general"_s;
    QTest::newRow("upper case") << R"({"type":"text","value":"X-HEADER"})"_ba << u"headers"_s;
    QTest::newRow("mixed case") << R"({"type":"text","value":"a bOdY"})"_ba << u"body"_s;
    QTest::newRow("a keyword across two members")
        << R"({"type":"text","text":"Please RUN","label":"Request it"})"_ba << u"sendRequest"_s;
    QTest::newRow("the blank between members is one")
        << R"({"type":"text","text":"run ","label":"request"})"_ba << u"general"_s;
    const QByteArray longText(200'000, 'x');
    QTest::newRow("a keyword at the end of a long value")
        << R"({"type":"text","value":")" + longText + R"(Send","label":"Body"})"_ba
        << u"sendRequest"_s;
    QTest::newRow("an earlier role in a later member")
        << R"({"type":"text","text":"tab","value":"the url"})"_ba << u"url"_s;
}

void tst_UiTargets::roles()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, role);
    appState->pluginData["p"] = Json{{"v", "my table"}};
    Json map = json(node);
    build(map);
    const Json &records = UiTargetRegistry::shared().records();
    const Json &last = records.get_ref<const Json::object_t &>().back().second;
    QCOMPARE(QString::fromStdString(lenientText(last, "role")), role);
}

void tst_UiTargets::roleKeywordsAtEveryPlace()
{
    // Long texts are searched many places at a time: a keyword is found wherever it starts and
    // ends, in either case, and a keyword cut short is none.
    for (std::size_t before = 0; before < 40; ++before) {
        for (std::size_t after : {std::size_t(0), std::size_t(1), std::size_t(17)}) {
            const std::string filler(before, 'x');
            const std::string tail(after, '.');
            const auto roleOf = [](const std::string &text) {
                return targetRoleForNode(Json{{"type", "text"}, {"value", text}});
            };
            QCOMPARE(roleOf(filler + "Header" + tail), "headers");
            QCOMPARE(roleOf(filler + "SEND" + tail), "sendRequest");
            QCOMPARE(roleOf(filler + "rUn ReQuEsT" + tail), "sendRequest");
            QCOMPARE(roleOf(filler + "heade" + tail), "general");
            QCOMPARE(roleOf(filler + "b@dy h\x08" "ader" + tail), "general");
        }
    }
}

void tst_UiTargets::coreTargets()
{
    appState->activeRequest =
        std::make_shared<ApiRequest>("1", "Req", "GET", "http://x", HeaderMap{}, "body text");
    build(json(R"({"type":"text","id":"t"})"));
    const QByteArray expected3 = R"({
        "targetId":"urlInput","id":"urlInput","type":"input","label":"URL","role":"requestUrl",
        "bind":"activeRequest.url","value":"http://x",
        "aliases":["url","request url","address","urlInput"],"clickable":false})";
    QCOMPARE(jsonText(registryRecord("urlInput")), jsonText(json(expected3)));
    const QByteArray expected4 = R"({
        "targetId":"core.request.newButton","id":"newRequestButton","type":"button",
        "label":"New Request","role":"request",
        "aliases":["new request","new request button","create request"],
        "command":"core.request.new","clickable":true})";
    QCOMPARE(jsonText(registryRecord("core.request.newButton")), jsonText(json(expected4)));
    QCOMPARE(lenientText(registryRecord("bodyEditor"), "value"), "body text");

    // A drawn node with a core target's id replaces the core record in its place.
    build(json(R"({"type":"button","id":"sendButton","text":"Go!"})"));
    QCOMPARE(lenientText(registryRecord("sendButton"), "label"), "Go!");
    QCOMPARE(UiTargetRegistry::shared().records().begin().key(), "core.button.click-add-body");
    QCOMPARE(UiTargetRegistry::shared().size(), std::size_t(14));
}

void tst_UiTargets::responsePseudoTargets_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("expected"); // id -> the record's value
    QTest::newRow("two lines ended by line feeds")
        << R"({"statusCode":201,"headers":{"A":"1","B":"2"},"body":"a\nb\n"})"_ba
        << R"({"responseViewer":"a\nb\n","response.statusCode":"201","response.body":"a\nb\n",
              "response.headers":"A: 1\nB: 2","response.body.line.1":"a",
              "response.body.line.2":"b","response.body.line.3":""})"_ba;
    QTest::newRow("empty body, no status")
        << R"({"headers":{},"body":""})"_ba
        << R"({"responseViewer":"-","response.statusCode":"-","response.body":"-",
              "response.headers":"","response.body.line.1":""})"_ba;
    QTest::newRow("carriage returns stay in their line")
        << R"({"statusCode":200,"headers":{},"body":"x\r\ny"})"_ba
        << R"({"response.body.line.1":"x\r","response.body.line.2":"y"})"_ba;
}

void tst_UiTargets::responsePseudoTargets()
{
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, expected);
    build(json(R"({"type":"text","id":"t"})"));
    renderer->targetRegistration().registerResponsePseudoTargets(
        ApiResponse::fromJson(json(response)));
    const Json values = json(expected);
    for (const auto &[id, value] : values.items())
        QCOMPARE(jsonText(registryRecord(id.c_str()).value("value", Json())), jsonText(value));
    const Json status = registryRecord("response.statusCode");
    QCOMPARE(jsonText(status.at("statusCode")),
             jsonText(json(response).value("statusCode", Json())));
    QCOMPARE(jsonText(registryRecord("response.body.line.1")), [&] {
        const std::string line = json(expected).at("response.body.line.1").get<std::string>();
        return jsonText(Json{{"targetId", "response.body.line.1"},
                             {"id", "response.body.line.1"},
                             {"type", "responseBodyLine"},
                             {"role", "response"},
                             {"label", "Response Body Line 1"},
                             {"value", line},
                             {"text", line},
                             {"lineNumber", 1},
                             {"selector", "#response.body.line.1"},
                             {"clickable", false},
                             {"classes", {"responseBodyLine", "role-response"}},
                             {"aliases", {"response.body.line.1", "response line 1"}}});
    }());
}

void tst_UiTargets::responseLineTargetsAreBounded()
{
    build(json(R"({"type":"text","id":"t"})"));
    std::string body;
    for (int i = 0; i < 2500; ++i)
        body += "line\n";
    renderer->targetRegistration().registerResponsePseudoTargets(ApiResponse(200, {}, body));
    QVERIFY(UiTargetRegistry::shared().contains("response.body.line.2000"));
    QVERIFY(!UiTargetRegistry::shared().contains("response.body.line.2001"));
    // A shorter body outside a build drops the lines of the longer one.
    renderer->targetRegistration().registerResponsePseudoTargets(ApiResponse(200, {}, "one"));
    QVERIFY(UiTargetRegistry::shared().contains("response.body.line.1"));
    QVERIFY(!UiTargetRegistry::shared().contains("response.body.line.2"));
    QVERIFY(UiTargetRegistry::shared().contains("t"));
}

namespace {

// A node type that draws its one built-in widget as a target.
class NativeNodeType : public NodeType
{
public:
    mutable Json builtFrom;

    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        ViewNode view;
        view.kind = "column";
        view.children.push_back(context.pipeline.inspectableNativeNode(
            Json{{"type", "input"}, {"id", "nativeField"}, {"bind", "pluginData.p.v"}},
            [this](const Json &effective) {
                builtFrom = effective;
                ViewNode field;
                field.kind = "text";
                return field;
            }));
        return view;
    }
};

} // namespace

void tst_UiTargets::nativeNodes()
{
    NodeTypeRegistry types = builtinNodeTypes();
    auto native = std::make_shared<NativeNodeType>();
    types.add({"native"}, native);
    ComposedRenderer state(
        *appState, *manager, [] {}, std::move(types));
    appState->pluginData["p"] = Json{{"v", "typed"}};
    state.runtimeUi().setNodeOverrides("nativeField", Json{{"label", "Field"}});

    ViewNode view = state.build(json(R"({"type":"native","id":"holder"})"));
    QCOMPARE(view.children.at(0).targetId, "nativeField");
    const QByteArray expected5 = R"({"type":"input","id":"nativeField",
        "bind":"pluginData.p.v","targetId":"nativeField","value":"typed","label":"Field"})";
    QCOMPARE(jsonText(native->builtFrom), jsonText(json(expected5)));
    QCOMPARE(lenientText(registryRecord("nativeField"), "value"), "typed");

    state.runtimeUi().setHidden("nativeField", true);
    native->builtFrom = nullptr;
    view = state.build(json(R"({"type":"native","id":"holder"})"));
    QCOMPARE(view.children.at(0).kind, "empty");
    QVERIFY(native->builtFrom.is_null());
    QVERIFY(!UiTargetRegistry::shared().contains("nativeField"));
}

void tst_UiTargets::measuredRects()
{
    build(json(R"({"type":"text","id":"t"})"));
    renderer->targetRegistration().recordTargetRects(
        {{"t", QRectF(10, 20, 30, 40)}, {"gone", QRectF(1, 2, 3, 4)}});
    QCOMPARE(jsonText(registryRecord("t").at("rect")),
             jsonText(json(R"({"left":10.0,"top":20.0,"right":40.0,"bottom":60.0,"width":30.0,
                              "height":40.0,"centerX":25.0,"centerY":40.0})")));
    QCOMPARE(sharedTargetRects().at("gone"), QRectF(1, 2, 3, 4));
    QVERIFY(!UiTargetRegistry::shared().contains("gone"));
}

void tst_UiTargets::recordLookup()
{
    build(json(R"({"type":"text","id":"Send Button"})"));
    // The drawn node's id is canonical; the core record is found through any alias.
    QCOMPARE(lenientText(*lookup().uiTargetRecordFor(" Send Button "), "type"), "text");
    QVERIFY(!lookup().uiTargetRecordFor("   "));
    QVERIFY(!lookup().uiTargetRecordFor("sendbutton2"));
    // Ids compare exactly apart from the aliases.
    QVERIFY(!lookup().uiTargetRecordFor("URLINPUT"));
    QVERIFY(lookup().uiTargetRecordFor("urlInput"));

    // A record that the shell wrote into plugin data is found, also the second time.
    appState->pluginData[std::string(pluginDataKey::uiTargetRegistry)]["tab.1"] =
        Json{{"targetId", "tab.1"}, {"type", "workspaceTab"}};
    const Json *found = lookup().uiTargetRecordFor("tab.1");
    QVERIFY(found);
    QCOMPARE(lenientText(*found, "type"), "workspaceTab");
    QCOMPARE(lookup().uiTargetRecordFor("tab.1"), found);
}

void tst_UiTargets::definitionLookup()
{
    manager->publishAppDefinition(json(R"({"title":"T","theme":{"id":"themeId"},
        "layout":{"type":"row","id":"root","children":[
            {"type":"input","id":"urlInput","payload":{"inner":{"targetId":"deep"}}},
            {"type":"text","targetId":"t1","value":"v"}]}})"));
    QCOMPARE(jsonText(lookup().currentAppDefinitionNodeForTarget(" t1 ")),
             jsonText(json(R"({"type":"text","targetId":"t1","value":"v","id":"t1"})")));
    QVERIFY(lookup().currentAppDefinitionNodeForTarget("urlinput").is_null());
    QVERIFY(lookup().currentAppDefinitionContainsTarget("urlInput"));
    // Every map counts: the theme, payloads.
    QVERIFY(lookup().currentAppDefinitionContainsTarget("themeId"));
    QCOMPARE(jsonText(lookup().currentAppDefinitionNodeForTarget("deep")),
             jsonText(json(R"({"targetId":"deep","id":"deep"})")));
    QVERIFY(!lookup().currentAppDefinitionContainsTarget(""));
}

void tst_UiTargets::joinedRecord_data()
{
    QTest::addColumn<QByteArray>("drawn");   // the drawn layout
    QTest::addColumn<QByteArray>("defined"); // the definition's layout
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("the definition's values win")
        << R"({"type":"text","id":"x","value":"drawn"})"_ba
        << R"({"type":"text","id":"x","value":"defined","extra":1})"_ba
        << R"({"value":"defined","extra":1,"selector":"#x"})"_ba;
    QTest::newRow("only the record knows the bind")
        << R"({"type":"text","id":"x","value":"drawn","bind":"pluginData.p.v"})"_ba
        << R"({"type":"text","id":"x","value":"defined","extra":1})"_ba
        << R"({"value":"drawn","extra":1,"bind":"pluginData.p.v"})"_ba;
    QTest::newRow("record alone") << R"({"type":"text","id":"x","value":"drawn"})"_ba
                                  << R"({"type":"text","id":"y"})"_ba
                                  << R"({"value":"drawn","selector":"#x"})"_ba;
    QTest::newRow("node alone") << R"({"type":"text","id":"y"})"_ba
                                << R"({"type":"text","id":"x","value":"defined"})"_ba
                                << R"({"value":"defined","id":"x","targetId":"x"})"_ba;
}

void tst_UiTargets::joinedRecord()
{
    QFETCH(QByteArray, drawn);
    QFETCH(QByteArray, defined);
    QFETCH(QByteArray, expected);
    build(json(drawn));
    manager->publishAppDefinition(Json{{"layout", json(defined)}});
    const Json joined = lookup().uiTargetRecordWithCurrentFallback("x");
    const Json keys = json(expected);
    for (const auto &[key, value] : keys.items())
        QCOMPARE(jsonText(joined.value(key, Json())), jsonText(value));
    QVERIFY(lookup().uiTargetRecordWithCurrentFallback("nowhere").is_null());
}

void tst_UiTargets::projectionOfANode()
{
    build(json(R"({"type":"column","id":"table","children":[{"type":"input","id":"k1"},
        {"type":"input","id":"v1"},{"type":"button","id":"d1","text":"x"}]})"));
    const Json projection = lookup().uiTargetRegistryProjectionForNode(json(R"({
        "id":"table","targetId":"table","payload":{"keyInputId":" k1 ","id":"missing",
        "rows":[{"keyInputId":"k1","valueInputId":"v1","deleteButtonId":"d1"},"no map"]}})"));
    QStringList keys;
    for (const auto &[key, value] : projection.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, (QStringList{u"table"_s, u"k1"_s, u"v1"_s, u"d1"_s}));
    QCOMPARE(lenientText(projection.at("d1"), "type"), "button");
}

void tst_UiTargets::candidates()
{
    build(json(R"({"type":"hidden","id":"nothing"})"));
    const Json found = lookup().findUiTargetCandidates("Send");
    QStringList ranked;
    for (const Json &candidate : found)
        ranked << QString::fromStdString(candidate.at("targetId").get<std::string>()) + u" "_s +
                      QString::number(candidate.at("score").get<int>());
    QCOMPARE(ranked,
             (QStringList{u"sendButton 1750"_s, u"core.request.sendButton 950"_s,
                          u"core.body.addButton 150"_s, u"core.button.click-add-body 150"_s,
                          u"core.button.click-add-header 150"_s, u"core.headers.addButton 150"_s,
                          u"core.request.newButton 150"_s, u"core.request.newTabButton 150"_s,
                          u"requestTabsPluginNewTabButton 150"_s}));
    // A candidate is the record with its key and score added at the end.
    QCOMPARE(found.at(0).get_ref<const Json::object_t &>().back().first, "score");
    QCOMPARE(lenientText(found.at(0), "label"), "Send");
}

void tst_UiTargets::candidatesOfPunctuation()
{
    build(json(R"({"type":"text","id":"t"})"));
    QVERIFY(lookup().findUiTargetCandidates(" ?!-- ").empty());
}

QTEST_GUILESS_MAIN(tst_UiTargets)
#include "tst_ui_targets.moc"
