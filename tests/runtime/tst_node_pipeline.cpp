#include "common/DebugLog.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/ViewKindProps.h"
#include "support/JsonText.h"
#include "support/RecordingChangeListener.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A renderer state without widgets: builds give view trees.
struct Renderer
{
    explicit Renderer(AppState &state, PluginManager &manager)
        : state(manager.appState, manager, [this] { ++refreshRequests; })
    {
        (void)state;
    }
    int refreshRequests = 0;
    RuntimeRendererState state;
};

const ViewNode *findView(const ViewNode &view, const std::string &targetId)
{
    if (view.targetId == targetId)
        return &view;
    for (const ViewNode &child : view.children) {
        if (const ViewNode *found = findView(child, targetId))
            return found;
    }
    return nullptr;
}

QStringList childTargets(const ViewNode &view)
{
    QStringList ids;
    for (const ViewNode &child : view.children)
        ids << QString::fromStdString(child.targetId);
    return ids;
}

QStringList registryKeys()
{
    QStringList keys;
    for (const auto &[id, record] : UiTargetRegistry::shared().records().items())
        keys << QString::fromStdString(id);
    return keys;
}

const QStringList coreTargetIds = {u"core.button.click-add-body"_s,
                                   u"core.button.click-add-header"_s,
                                   u"core.request.sendButton"_s,
                                   u"sendButton"_s,
                                   u"requestNameInput"_s,
                                   u"urlInput"_s,
                                   u"core.request.newButton"_s,
                                   u"requestTabsPluginNewTabButton"_s,
                                   u"core.request.newTabButton"_s,
                                   u"core.headers.addButton"_s,
                                   u"core.body.addButton"_s,
                                   u"responseViewer"_s,
                                   u"headersEditor"_s,
                                   u"bodyEditor"_s};

} // namespace

class tst_NodePipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void drawsLayoutKinds();
    void rowChildSlots_data();
    void rowChildSlots();
    void columnGap_data();
    void columnGap();
    void overrideWidthGivesWayToFlex();
    void styleRules_data();
    void styleRules();
    void mutations_data();
    void mutations();
    void replacement();
    void replacedTargetKeepsItsOverrides();
    void hiddenTargets();
    void changedDefinitionNodeDropsOverridesOnce();
    void expandOverrideRevisions();
    void registryOfEachBuild();
    void modalBuildLeavesOnlyItsTargets();
    void refreshRequestsStopAtDispose();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<Renderer> renderer;
    QStringList lines;

    ViewNode build(const QByteArray &layout) { return renderer->state.build(json(layout)); }
    RuntimeUiMutationController &runtimeUi() { return renderer->state.runtimeUi(); }
};

void tst_NodePipeline::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<Renderer>(*appState, *manager);
    lines.clear();
    setLogRedactor({});
    setLogSink([this](const std::string &line) { lines << QString::fromStdString(line); });
}

void tst_NodePipeline::cleanup()
{
    setLogSink({});
    setLogRedactor(nullptr);
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_NodePipeline::drawsLayoutKinds()
{
    const ViewNode root = build(R"({"type":"row","id":"root","children":[
        {"type":"panel","id":"leftSidebar","width":320,"children":[
            {"type":"column","id":"col","children":[{"type":"text","id":"t","value":"Hi"},
                                                     {"type":"card","id":"c","title":"Card"}]},
            {"type":"requestList","id":"b","text":"Go"}]},
        {"type":"panel","id":"mainPanel","flex":1},
        {"type":"fancy","id":"f"},
        {"id":"typeless"},
        {"type":"hidden","id":"h"}]})");
    QCOMPARE(root.kind, "row");
    QVERIFY(root.props ==
            ViewProps(RowProps{.gap = 0, .align = RowProps::Align::Stretch, .fill = true}));
    QCOMPARE(childTargets(root),
             (QStringList{u"leftSidebar"_s, u"mainPanel"_s, u"f"_s, u"typeless"_s, u"h"_s}));

    const ViewNode *sidebar = findView(root, "leftSidebar");
    QCOMPARE(sidebar->kind, "panel");
    QCOMPARE(sidebar->width, std::optional<double>(320));
    QCOMPARE(sidebar->slot.width, std::optional<double>(320));
    QCOMPARE(findView(root, "col")->kind, "column");
    QCOMPARE(findView(root, "t")->props.as<TextProps>().text, "Hi");
    QCOMPARE(findView(root, "c")->kind, "card");
    QCOMPARE(findView(root, "b")->kind, "placeholder");
    QVERIFY(findView(root, "b")->props ==
            ViewProps(PlaceholderProps{.type = "requestList", .label = "Go"}));
    const ViewNode *main = findView(root, "mainPanel");
    QCOMPARE(main->slot.fit, ViewSlot::Fit::Expanded);
    QVERIFY(main->props.as<PanelProps>().card);
    QCOMPARE(findView(root, "f")->props.as<UnknownTypeProps>().text, "Unknown node type: fancy");
    QCOMPARE(findView(root, "typeless")->props.as<UnknownTypeProps>().text,
             "Unknown node type: null");
    const ViewNode *hidden = findView(root, "h");
    QCOMPARE(hidden->kind, "empty");
    QVERIFY(!hidden->measured);
    QVERIFY(registryKeys().contains(u"h"_s));
}

void tst_NodePipeline::rowChildSlots_data()
{
    QTest::addColumn<QByteArray>("child");
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<int>("fit");
    QTest::addColumn<int>("flex");
    QTest::addColumn<double>("width"); // -1: none
    const auto natural = int(ViewSlot::Fit::Natural);
    const auto expanded = int(ViewSlot::Fit::Expanded);
    const auto loose = int(ViewSlot::Fit::Loose);
    const QByteArray plain = R"({"type":"row","id":"r","wrap":false})"_ba;
    QTest::newRow("input expands")
        << R"({"type":"input","id":"x"})"_ba << plain << expanded << 1 << -1.0;
    QTest::newRow("select expands")
        << R"({"type":"select","id":"x"})"_ba << plain << expanded << 1 << -1.0;
    QTest::newRow("text shrinks but does not grow")
        << R"({"type":"text","id":"x"})"_ba << plain << loose << 0 << -1.0;
    QTest::newRow("integer flex") << R"({"type":"text","id":"x","flex":3})"_ba << plain << expanded
                                  << 3 << -1.0;
    QTest::newRow("fractional flex is no flex")
        << R"({"type":"text","id":"x","flex":1.5})"_ba << plain << loose << 0 << -1.0;
    QTest::newRow("width") << R"({"type":"text","id":"x","width":120})"_ba << plain << loose << 0
                           << 120.0;
    QTest::newRow("style width") << R"({"type":"text","id":"x","style":{"width":90}})"_ba << plain
                                 << loose << 0 << 90.0;
    QTest::newRow("flex beats width")
        << R"({"type":"input","id":"x","flex":2,"width":120})"_ba << plain << expanded << 2 << -1.0;
    QTest::newRow("shell row keeps natural children")
        << R"({"type":"text","id":"x"})"_ba
        << R"({"type":"row","id":"appShell"})"_ba << natural << 0 << -1.0;
    QTest::newRow("children of wrapping rows are never sized")
        << R"({"type":"input","id":"x","width":50})"_ba
        << R"({"type":"row","id":"r"})"_ba << natural << 0 << -1.0;
}

void tst_NodePipeline::rowChildSlots()
{
    QFETCH(QByteArray, child);
    QFETCH(QByteArray, row);
    QFETCH(int, fit);
    QFETCH(int, flex);
    QFETCH(double, width);
    Json layout = json(row);
    layout["children"] = Json::array({json(child)});
    const ViewNode view = renderer->state.build(layout);
    const ViewSlot &slot = findView(view, "x")->slot;
    QCOMPARE(int(slot.fit), fit);
    QCOMPARE(slot.flex, flex);
    QCOMPARE(slot.width, width < 0 ? std::nullopt : std::optional<double>(width));
}

void tst_NodePipeline::columnGap_data()
{
    QTest::addColumn<QByteArray>("column");
    QTest::addColumn<double>("gap");
    const QByteArray two = R"([{"type":"text"},{"type":"text"}])";
    QTest::newRow("default") << R"({"type":"column","children":)" + two + "}" << 10.0;
    QTest::newRow("zero") << R"({"type":"column","gap":0,"children":)" + two + "}" << 0.0;
    QTest::newRow("negative") << R"({"type":"column","gap":-4,"children":)" + two + "}" << 0.0;
    QTest::newRow("style") << R"({"type":"column","style":{"gap":6},"children":)" + two + "}"
                           << 6.0;
    QTest::newRow("text gap is ignored")
        << R"({"type":"column","gap":"6","children":)" + two + "}" << 10.0;
    QTest::newRow("one child") << R"({"type":"column","children":[{"type":"text"}]})"_ba << 0.0;
}

void tst_NodePipeline::columnGap()
{
    QFETCH(QByteArray, column);
    QFETCH(double, gap);
    const ViewNode view = build(column);
    QVERIFY(view.props.is<ColumnProps>());
    QCOMPARE(view.props.as<ColumnProps>().gap, gap);
}

void tst_NodePipeline::overrideWidthGivesWayToFlex()
{
    runtimeUi().setNodeOverrides("flexed", Json{{"width", 500}});
    runtimeUi().setNodeOverrides("plain", Json{{"width", 500}});
    const ViewNode root = build(R"({"type":"row","id":"root","children":[
        {"type":"panel","id":"flexed","flex":1},{"type":"panel","id":"plain","width":300}]})");
    QCOMPARE(findView(root, "flexed")->width, std::nullopt);
    QCOMPARE(findView(root, "plain")->width, std::optional<double>(500));
}

void tst_NodePipeline::styleRules_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<QByteArray>("overrides");
    QTest::addColumn<QString>("label");
    const QByteArray send = R"({"type":"button","id":"sendButton","text":"Send"})";
    QTest::newRow("the type rule beats both id rules")
        << send << R"({"#sendButton":{"text":"hash"},"sendButton":{"text":"bare"},
                       ".button":{"text":"type"}})"_ba
        << "{}"_ba << u"type"_s;
    QTest::newRow("the bare id beats #id")
        << send << R"({"#sendButton":{"text":"hash"},"sendButton":{"text":"bare"}})"_ba
        << "{}"_ba << u"bare"_s;
    QTest::newRow("a style rule beats an override")
        << send << R"({"#sendButton":{"text":"rule"}})"_ba
        << R"({"text":"override"})"_ba << u"rule"_s;
    QTest::newRow("an override without a rule") << send << "{}"_ba
                                                << R"({"text":"override"})"_ba << u"override"_s;
    QTest::newRow("class words after the type")
        << R"({"type":"button","id":"b","class":"a  b"})"_ba
        << R"({".b":{"text":"b"},".a":{"text":"a"},".button":{"text":"type"}})"_ba
        << "{}"_ba << u"b"_s;
    QTest::newRow("className and classes tokens")
        << R"({"type":"button","id":"b","className":"x","classes":[" y  z",3]})"_ba
        << R"({".3":{"text":"three"},".x":{"text":"x"}})"_ba
        << "{}"_ba << u"three"_s;
    QTest::newRow("rules that are no maps are ignored")
        << send << R"({"#sendButton":"x",".button":[1]})"_ba
        << "{}"_ba << u"Send"_s;
}

void tst_NodePipeline::styleRules()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, rules);
    QFETCH(QByteArray, overrides);
    QFETCH(QString, label);
    appState->pluginData[std::string(pluginDataKey::runtimeStyleRules)] = json(rules);
    const Json parsed = json(node);
    runtimeUi().setNodeOverrides(parsed["id"].get<std::string>(), json(overrides));
    const ViewNode view = renderer->state.build(parsed);
    QCOMPARE(QString::fromStdString(view.props.as<ButtonProps>().caption), label);
}

void tst_NodePipeline::mutations_data()
{
    QTest::addColumn<QByteArray>("mutation");
    QTest::addColumn<QStringList>("children");
    QTest::newRow("prepend, own children, append")
        << R"({"prepend":[{"type":"text","id":"A"}],"append":[{"type":"text","id":"B"}]})"_ba
        << QStringList{u"A"_s, u"X"_s, u"Y"_s, u"B"_s};
    QTest::newRow("empty drops the own children")
        << R"({"prepend":[{"type":"text","id":"A"}],"append":[{"type":"text","id":"B"}],
              "empty":true})"_ba
        << QStringList{u"A"_s, u"B"_s};
    QTest::newRow("lists that are no lists count as empty")
        << R"({"prepend":"A","append":{"id":"B"}})"_ba << QStringList{u"X"_s, u"Y"_s};
    QTest::newRow("a replacement that is no map is ignored")
        << R"({"replaceWith":"nothing","append":[{"type":"text","id":"B"}]})"_ba
        << QStringList{u"X"_s, u"Y"_s, u"B"_s};
}

void tst_NodePipeline::mutations()
{
    QFETCH(QByteArray, mutation);
    QFETCH(QStringList, children);
    runtimeUi().setMutation("col", json(mutation));
    lines.clear();
    const ViewNode view = build(R"({"type":"column","id":"col","children":[
        {"type":"text","id":"X"},{"type":"text","id":"Y"}]})");
    QCOMPARE(childTargets(view), children);
    QVERIFY(lines.first().startsWith(u"RUNTIME MUTATION APPLY target=col keys=["_s));
}

void tst_NodePipeline::replacement()
{
    runtimeUi().replaceWith("old", Json{{"type", "column"}, {"children", Json::array()}});
    // The replacement carries the target's id, so its own mutations would apply to it again.
    runtimeUi().appendNode("old", Json{{"type", "text"}, {"id", "extra"}});
    runtimeUi().replaceWith("own", Json{{"type", "text"}, {"targetId", "mine"}, {"value", "v"}});
    const ViewNode root = build(R"({"type":"row","id":"root","children":[
        {"type":"text","id":"old","value":"old text"},{"type":"text","id":"own"}]})");

    const ViewNode *replaced = findView(root, "old");
    QCOMPARE(replaced->kind, "column");
    QVERIFY(replaced->children.empty());
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("old"), "type"), "text");
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("old"), "value"), "old text");
    QVERIFY(!UiTargetRegistry::shared().contains("extra"));

    // A replacement with a target id of its own stays a target inside the replaced one.
    const ViewNode *own = findView(root, "own");
    QCOMPARE(own->kind, "frame");
    QCOMPARE(own->children.at(0).targetId, "mine");
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("mine"), "value"), "v");
}

void tst_NodePipeline::replacedTargetKeepsItsOverrides()
{
    runtimeUi().replaceWith("old", Json{{"type", "text"}});
    runtimeUi().setNodeOverrides("old", Json{{"value", "kept"}});
    const QByteArray layout = R"({"type":"column","id":"col","children":[
        {"type":"text","id":"old","value":"old text"}]})";
    for (int i = 0; i < 3; ++i) {
        const ViewNode view = build(layout);
        QCOMPARE(findView(view, "old")->props.as<TextProps>().text, "kept");
    }
    QVERIFY(runtimeUi().hasNodeOverrides("old"));
}

void tst_NodePipeline::hiddenTargets()
{
    runtimeUi().setHidden("byController", true);
    appState->pluginData[std::string(pluginDataKey::runtimeHiddenTargets)] =
        Json::array({" send button ", 7});
    const ViewNode root = build(R"({"type":"column","id":"col","children":[
        {"type":"text","id":"byController","value":"a"},
        {"type":"button","id":"sendButton","text":"Send"},
        {"type":"text","id":"shown","value":"c"}]})");
    QCOMPARE(findView(root, "byController")->kind, "empty");
    QCOMPARE(findView(root, "sendButton")->kind, "empty");
    QCOMPARE(findView(root, "shown")->kind, "text");
    // Hidden targets are still registered.
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("byController"), "value"), "a");
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("sendButton"), "type"), "button");
}

void tst_NodePipeline::changedDefinitionNodeDropsOverridesOnce()
{
    runtimeUi().setNodeOverrides("t", Json{{"marginY", 20}});
    const auto layout = [](const char *label) {
        return Json{{"type", "column"},
                    {"id", "col"},
                    {"children", Json::array({Json{{"type", "text"}, {"id", "t"}, {"label", label}},
                                              Json{{"type", "text"}, {"id", "u"}}})}};
    };
    runtimeUi().setNodeOverrides("u", Json{{"marginY", 20}});
    renderer->state.build(layout("one"));
    QVERIFY(runtimeUi().hasNodeOverrides("t"));
    renderer->state.build(layout("two"));
    QVERIFY(!runtimeUi().hasNodeOverrides("t"));
    // The column's children changed too: its own overrides would be gone; the sibling's stay.
    QVERIFY(runtimeUi().hasNodeOverrides("u"));
    runtimeUi().setNodeOverrides("t", Json{{"marginY", 20}});
    renderer->state.build(layout("two"));
    renderer->state.build(layout("two"));
    QVERIFY(runtimeUi().hasNodeOverrides("t"));
}

void tst_NodePipeline::expandOverrideRevisions()
{
    renderer->state.setRuntimeNodeOverrides("send button", Json{{"expanded", false}});
    QCOMPARE(renderer->state.expandOverrideRevision("sendButton"), 1);
    renderer->state.setRuntimeNodeOverrides("sendButton", Json{{"expanded", nullptr}});
    QCOMPARE(renderer->state.expandOverrideRevision("send"), 2);
    renderer->state.setRuntimeNodeOverrides("sendButton", Json{{"label", "x"}});
    renderer->state.setRuntimeNodeOverrides("other", Json{{"label", "x"}});
    QCOMPARE(renderer->state.expandOverrideRevision("sendButton"), 2);
    QCOMPARE(renderer->state.expandOverrideRevision("other"), 0);
    QCOMPARE(jsonText(renderer->state.runtimeNodeOverridesFor("SENDBUTTON")),
             u"{\"expanded\":null,\"label\":\"x\"}"_s);
}

void tst_NodePipeline::registryOfEachBuild()
{
    RecordingChangeListener listener(*appState);
    appState->pluginData[std::string(pluginDataKey::uiTargetRegistry)] =
        Json{{"stale", Json::object()}};
    build(R"({"type":"column","id":"col","children":[{"type":"text","id":"a","value":"x"},
        {"type":"column","id":"b","children":[{"type":"text","id":"c"}]}]})");
    const QStringList expected = coreTargetIds + QStringList{u"col"_s, u"a"_s, u"b"_s, u"c"_s};
    QCOMPARE(registryKeys(), expected);
    // The registry is the plugin-data entry.
    QCOMPARE(&appState->pluginData.at("uiTargetRegistry"), &UiTargetRegistry::shared().records());
    QCOMPARE(listener.count, 0);
}

void tst_NodePipeline::modalBuildLeavesOnlyItsTargets()
{
    build(R"({"type":"column","id":"windowRoot","children":[{"type":"text","id":"a"}]})");
    Renderer modal(*appState, *manager);
    modal.state.build(json(R"({"type":"column","id":"modalRoot","children":[
        {"type":"text","id":"m"}]})"));
    const QStringList expected = coreTargetIds + QStringList{u"modalRoot"_s, u"m"_s};
    QCOMPARE(registryKeys(), expected);

    // Each renderer has its own mutation controller.
    runtimeUi().setHidden("m", true);
    const ViewNode modalView = modal.state.build(json(R"({"type":"column","id":"modalRoot",
        "children":[{"type":"text","id":"m"}]})"));
    QCOMPARE(findView(modalView, "m")->kind, "text");
    QCOMPARE(renderer->refreshRequests, 1);
    QCOMPARE(modal.refreshRequests, 0);
}

void tst_NodePipeline::refreshRequestsStopAtDispose()
{
    runtimeUi().setHidden("a", true);
    QCOMPARE(renderer->refreshRequests, 1);
    renderer->state.scheduleLocalRefresh();
    QCOMPARE(renderer->refreshRequests, 2);
    renderer->state.dispose();
    renderer->state.scheduleLocalRefresh();
    runtimeUi().setHidden("b", true);
    renderer->state.rebuildRuntimeUi();
    QCOMPARE(renderer->refreshRequests, 2);
}

QTEST_GUILESS_MAIN(tst_NodePipeline)
#include "tst_node_pipeline.moc"
