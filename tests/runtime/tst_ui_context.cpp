#include "plugins/AppDefinitionBuilder.h"
#include "support/ComposedRenderer.h"
#include "plugins/PluginManager.h"
#include "runtime/AiUiContext.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/UiTargetRegistry.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class DefinitionManager : public PluginManager
{
public:
    using PluginManager::PluginManager;
    void publishAppDefinition(Json definition)
    {
        appDefinitionBuilder().publishAppDefinition(std::move(definition));
    }
};

// A definition whose root map has neither type nor id and whose layout is a column "root".
Json inColumn(const QByteArray &children)
{
    return json(R"({"title":"T","layout":{"type":"column","id":"root","children":)" + children +
                "}}");
}

// The first entry of `list` whose `key` is `value`, or null.
Json entryWith(const Json &list, const char *key, const Json &value)
{
    for (const Json &entry : list) {
        const Json *member = findMember(entry, key);
        if (member && *member == value)
            return entry;
    }
    return nullptr;
}

QStringList keysOf(const Json &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.items())
        keys << QString::fromStdString(key);
    return keys;
}

} // namespace

class tst_UiContext : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void topLevelKeysAndFixedTexts();
    void entries_data();
    void entries();
    void actionEntries_data();
    void actionEntries();
    void parentIds();
    void sameSelectorKeepsTheLater();
    void textNamingSendIsNoAction();
    void roles_data();
    void roles();
    void placementsAlwaysHoldTheFixedOnes_data();
    void placementsAlwaysHoldTheFixedOnes();
    void limitsCutTheListsButNotTheRoles();
    void registryLayers();
    void deepDefinitionIsCutOff();
    void rendererStateReadsDefinitionAndLiveRegistry();
};

void tst_UiContext::topLevelKeysAndFixedTexts()
{
    const Json context = AiUiContext::build(Json::object(), Json::object());
    QCOMPARE(keysOf(context),
             (QStringList{u"targetingContract"_s, u"canonicalPlacements"_s, u"placements"_s,
                          u"nodes"_s, u"actions"_s, u"targetRegistry"_s, u"targetsByRole"_s,
                          u"builtInUiActions"_s, u"warnings"_s}));
    const Json contract = json(R"({
        "meaning":"This is a CSS-like inventory of loaded and currently defined UI nodes. Use selectors, ids, aliases, roles, and commands to target UI precisely.",
        "neverGuess":true,
        "selectorExamples":["#sendButton",".clickable.role-sendRequest","[role=\"headers\"]","[type=\"headersEditor\"]","[command=\"core.request.send\"]"],
        "toAppendNewUi":"Use api.ui.append(app, placementId, node). Valid placements are listed in placements and canonicalPlacements.",
        "toTriggerExistingUiBehavior":"If a matching action has targetKind uiAction, create a button using its exact action object. If it has targetKind commandAction, return { __action: \"runCommand\", command: \"COMMAND_FROM_ACTION\", payload: PAYLOAD_IF_NEEDED }. Prefer actions with matching role/alias.",
        "doNotMutateBeforeClicking":"When chaining existing behavior like Send, do not clear or overwrite url/body/headers unless explicitly requested."})");
    QCOMPARE(jsonText(context.at("targetingContract")), jsonText(contract));
    const Json placementsByPhrase = json(R"({"left/sidebar/plugins":"pluginList","body/main/editor":"mainPanel",
        "headers/header editor/request headers":"headersEditor","request body/body editor":"bodyEditor",
        "right/response/debug":"rightPanel","response viewer":"responseViewer","bottom/footer":"footer"})");
    QCOMPARE(jsonText(context.at("canonicalPlacements")), jsonText(placementsByPhrase));
    const Json builtIns = json(R"([{"id":"builtin.sendRequest","displayName":"Send Request","role":"sendRequest",
        "aliases":["send","send button","run request","execute request"],"targetKind":"uiAction",
        "action":{"action":"sendRequest"},
        "instruction":"Use this exact action object to click the main Send button behavior."}])");
    QCOMPARE(jsonText(context.at("builtInUiActions")), jsonText(builtIns));
    const Json warningTexts = json(R"(["If the user says send button, use targetsByRole.sendRequest first.",
        "Do not use collection actions for send/request execution tasks.",
        "If the user says header or headers, target headersEditor/role=headers, not a random text label.",
        "If no matching target exists, create a visible plugin card explaining no matching target was found."])");
    QCOMPARE(jsonText(context.at("warnings")), jsonText(warningTexts));

    // The four fixed entries, even with no live registry at all.
    const Json &registry = context.at("targetRegistry");
    const Json sendEntry = json(R"({"targetId":"core.request.sendButton","id":"core.request.sendButton",
        "type":"button","role":"sendRequest","label":"Send Request",
        "aliases":["send","send button","run request","execute request"],"targetKind":"uiAction",
        "action":{"action":"sendRequest"},"selector":"#core.request.sendButton"})");
    QCOMPARE(jsonText(registry.at("core.request.sendButton")), jsonText(sendEntry));
    const Json addHeaderEntry = json(R"({"targetId":"core.headers.addButton","id":"core.headers.addButton",
        "type":"button","role":"headers","label":"+ Add Header",
        "aliases":["add header","+ add header","headers add button"],"targetKind":"coreTarget",
        "action":{"action":"triggerCoreTarget","targetId":"core.headers.addButton"},
        "selector":"#core.headers.addButton","clickable":true})");
    QCOMPARE(jsonText(registry.at("core.headers.addButton")), jsonText(addHeaderEntry));
    const Json addBodyEntry = json(R"({"targetId":"core.body.addButton","id":"core.body.addButton",
        "type":"button","role":"body","label":"+ Add Body",
        "aliases":["add body","+ add body","body add button","click add body","click-add-body","core.button.click-add-body"],
        "targetKind":"coreTarget","action":{"action":"triggerCoreTarget","targetId":"core.body.addButton"},
        "selector":"#core.body.addButton","clickable":true})");
    QCOMPARE(jsonText(registry.at("core.body.addButton")), jsonText(addBodyEntry));
    const Json addBodyAliasEntry = json(R"({"targetId":"core.button.click-add-body","id":"core.button.click-add-body",
        "type":"button","role":"body","label":"+ Add Body",
        "aliases":["add body","+ add body","body add button","click add body","click-add-body","core.body.addButton"],
        "targetKind":"coreTargetAlias","action":{"action":"triggerCoreTarget","targetId":"core.body.addButton"},
        "selector":"#core.button.click-add-body","clickable":true})");
    QCOMPARE(jsonText(registry.at("core.button.click-add-body")), jsonText(addBodyAliasEntry));

    // Even an empty definition is one entry of type "unknown".
    const Json rootEntry = json(R"([{"type":"unknown","selector":"unknown.role-general.text-unknown",
        "classes":["role-general","text-unknown"],"aliases":["unknown"],"displayName":"unknown",
        "role":"general","path":"appDefinition > unknown"}])");
    QCOMPARE(jsonText(context.at("nodes")), jsonText(rootEntry));
    QCOMPARE(keysOf(context.at("targetsByRole")),
             (QStringList{u"sendRequest"_s, u"headers"_s, u"body"_s, u"url"_s, u"response"_s,
                          u"collection"_s, u"plugin"_s, u"environment"_s, u"tabs"_s}));
}

void tst_UiContext::entries_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("button#send: classes and aliases")
        << R"({"type":"button","id":"send"})"_ba
        << R"({"type":"button","selector":"#send",
              "classes":["button","clickable","id-send","role-sendRequest","text-send"],
              "aliases":["button","execute request","run request","send","send button","sendRequest"],
              "displayName":"send","role":"sendRequest",
              "path":"appDefinition > unknown > column#root > [0] > button#send",
              "id":"send","parentId":"root"})"_ba;
    QTest::newRow("text Hello: a selector without an id")
        << R"({"type":"text","text":"Hello"})"_ba
        << R"({"type":"text","selector":"text.role-general.text.text-hello",
              "classes":["role-general","text","text-hello"],"aliases":["Hello","text"],
              "displayName":"Hello","role":"general",
              "path":"appDefinition > unknown > column#root > [0] > text","parentId":"root"})"_ba;
    QTest::newRow("command, payload and the command's classes")
        << R"({"type":"iconButton","id":"Go Now!","label":"Go","command":"acme.Run-It","payload":{"a":1}})"_ba
        << R"({"type":"iconButton","selector":"#Go Now!",
              "classes":["clickable","command-acme-run-it","has-command","iconButton","id-go-now","role-general","text-go"],
              "aliases":["Go","Go Now!","acme.Run-It","iconButton"],
              "displayName":"Go","role":"general",
              "path":"appDefinition > unknown > column#root > [0] > iconButton#Go Now!",
              "id":"Go Now!","parentId":"root","command":"acme.Run-It","payload":{"a":1}})"_ba;
    QTest::newRow("an empty text is the display name; no text- class or alias")
        << R"({"type":"text","text":"","label":"Ignored"})"_ba
        << R"({"type":"text","selector":"text.role-general.text",
              "classes":["role-general","text"],"aliases":["text"],
              "displayName":"","role":"general",
              "path":"appDefinition > unknown > column#root > [0] > text","parentId":"root"})"_ba;
    QTest::newRow("headers role aliases; a null type is unknown and no class")
        << R"({"type":null,"id":"hdrs","title":"Request Headers","value":7})"_ba
        << R"({"type":"unknown","selector":"#hdrs",
              "classes":["id-hdrs","role-headers","text-request-headers"],
              "aliases":["Request Headers","hdrs","header editor","headers","headersEditor","request headers"],
              "displayName":"Request Headers","role":"headers",
              "path":"appDefinition > unknown > column#root > [0] > unknown#hdrs",
              "id":"hdrs","parentId":"root"})"_ba;
    QTest::newRow("action map: its name as class and alias")
        << R"({"type":"button","text":"Open","action":{"action":"showModal","title":"x"}})"_ba
        << R"({"type":"button","selector":"button.action-showmodal.button.clickable.has-action.role-general.text-open",
              "classes":["action-showmodal","button","clickable","has-action","role-general","text-open"],
              "aliases":["Open","action","button","showModal"],
              "displayName":"Open","role":"general",
              "path":"appDefinition > unknown > column#root > [0] > button","parentId":"root",
              "action":{"action":"showModal","title":"x"}})"_ba;
}

void tst_UiContext::entries()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, entry);
    const Json context = AiUiContext::build(inColumn("[" + node + "]"), Json::object());
    const Json &nodes = context.at("nodes");
    // The root, the column, then the node.
    QVERIFY(nodes.size() >= 3);
    QCOMPARE(jsonText(nodes.at(2)), jsonText(json(entry)));
}

void tst_UiContext::actionEntries_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("extra");   // the keys the action entry adds
    QTest::newRow("a button with neither command nor action")
        << R"({"type":"button","id":"send"})"_ba
        << R"({"targetKind":"commandAction","howToTrigger":null})"_ba;
    QTest::newRow("an action map")
        << R"({"type":"button","id":"b","text":"Go","action":{"__action":"x"}})"_ba
        << R"({"targetKind":"uiAction","howToTrigger":{
              "useButtonNode":{"type":"button","text":"Trigger Go","action":{"__action":"x"}},
              "instruction":"Create a plugin button with this exact action object. Do not convert it to runCommand."}})"_ba;
    QTest::newRow("a command with its payload")
        << R"({"type":"text","id":"t","command":"acme.go","payload":{"k":"v"}})"_ba
        << R"({"targetKind":"commandAction","howToTrigger":{"__action":"runCommand","command":"acme.go","payload":{"k":"v"}}})"_ba;
    QTest::newRow("a null payload is still a payload")
        << R"({"type":"text","id":"t","command":"acme.go","payload":null})"_ba
        << R"({"targetKind":"commandAction","howToTrigger":{"__action":"runCommand","command":"acme.go","payload":null}})"_ba;
    QTest::newRow("an empty command: an action, but nothing to run")
        << R"({"type":"text","id":"t","command":""})"_ba
        << R"({"targetKind":"commandAction","howToTrigger":null})"_ba;
}

void tst_UiContext::actionEntries()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, extra);
    const Json context = AiUiContext::build(inColumn("[" + node + "]"), Json::object());
    const Json &actions = context.at("actions");
    QCOMPARE(actions.size(), std::size_t(1));
    Json expected = context.at("nodes").at(2);
    QVERIFY(!expected.contains("command") || !expected.at("command").get<std::string>().empty());
    const Json added = json(extra);
    for (const auto &[key, value] : added.items())
        expected[key] = value;
    QCOMPARE(jsonText(actions.at(0)), jsonText(expected));
    // It is also registered as the action entry, over its node entry.
    QCOMPARE(jsonText(context.at("targetRegistry").at(expected.at("id").get<std::string>())),
             jsonText(expected));
}

void tst_UiContext::parentIds()
{
    // The action map of a button is a node of its own under the button; its payload is not
    // walked. A node whose id is empty passes no parent id on.
    const Json context = AiUiContext::build(inColumn(R"([
        {"type":"button","id":"b1","action":{"command":"acme.go","payload":{"type":"button","id":"hidden"}}},
        {"type":"row","id":"","children":[{"type":"text","id":"inner"}]}
    ])"),
                                            Json::object());
    const Json &nodes = context.at("nodes");
    const Json action = entryWith(nodes, "path", "appDefinition > unknown > column#root > [0] > "
                                                 "button#b1 > unknown");
    QVERIFY(action.is_object());
    QCOMPARE(jsonText(action.at("parentId")), u"\"b1\""_s);
    QCOMPARE(jsonText(action.at("command")), u"\"acme.go\""_s);
    QVERIFY(entryWith(nodes, "id", "hidden").is_null());
    // The action map carries a command, so it is an action entry too.
    QVERIFY(entryWith(context.at("actions"), "path", action.at("path")).is_object());

    const Json inner = entryWith(nodes, "id", "inner");
    QVERIFY(inner.is_object());
    QVERIFY(!inner.contains("parentId"));
    QCOMPARE(jsonText(inner.at("path")),
             u"\"appDefinition > unknown > column#root > [1] > row > [0] > text#inner\""_s);
}

void tst_UiContext::sameSelectorKeepsTheLater()
{
    const Json context = AiUiContext::build(
        inColumn(R"([{"type":"text","text":"Hello"},{"type":"text","text":"Hello"}])"),
        Json::object());
    QCOMPARE(context.at("nodes").size(), std::size_t(4));
    const Json &entry = context.at("targetRegistry").at("text.role-general.text.text-hello");
    QCOMPARE(jsonText(entry.at("path")),
             u"\"appDefinition > unknown > column#root > [1] > text\""_s);
}

void tst_UiContext::textNamingSendIsNoAction()
{
    const Json context = AiUiContext::build(
        inColumn(R"([{"type":"text","text":"Send it"},{"type":"button","id":"go","text":"Send"}])"),
        Json::object());
    const Json text = entryWith(context.at("nodes"), "displayName", "Send it");
    QCOMPARE(jsonText(text.at("role")), u"\"sendRequest\""_s);
    QVERIFY(entryWith(context.at("actions"), "displayName", "Send it").is_null());
    const Json &sendRequest = context.at("targetsByRole").at("sendRequest");
    QCOMPARE(sendRequest.size(), std::size_t(1));
    QCOMPARE(jsonText(sendRequest.at(0).at("id")), u"\"go\""_s);
    QCOMPARE(jsonText(sendRequest.at(0).at("targetKind")), u"\"commandAction\""_s);
}

void tst_UiContext::roles_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("role");
    QTest::newRow("input urlInput") << R"({"type":"input","id":"urlInput"})"_ba << u"url"_s;
    QTest::newRow("tabButton") << R"({"type":"tabButton"})"_ba << u"tabs"_s;
    QTest::newRow("headersEditor") << R"({"type":"headersEditor"})"_ba << u"headers"_s;
    QTest::newRow("send before header") << R"({"id":"sendHeader"})"_ba << u"sendRequest"_s;
    QTest::newRow("run request") << R"({"label":"RUN REQUEST now"})"_ba << u"sendRequest"_s;
    QTest::newRow("endpoint") << R"({"title":"Endpoint"})"_ba << u"url"_s;
    QTest::newRow("method") << R"({"type":"dropdown","bind":"activeRequest.method","id":"methodDropdown"})"_ba
                            << u"method"_s;
    QTest::newRow("variable") << R"({"text":"Variables"})"_ba << u"environment"_s;
    QTest::newRow("folder") << R"({"name":"Folder A"})"_ba << u"collection"_s;
    QTest::newRow("plugin") << R"({"value":"pluginX"})"_ba << u"plugin"_s;
    QTest::newRow("auth") << R"({"command":"acme.authorize"})"_ba << u"auth"_s;
    QTest::newRow("an action map's text") << R"({"action":{"k":"responseBody"}})"_ba
                                          << u"body"_s;
    QTest::newRow("bind is not read") << R"({"bind":"activeRequest.body"})"_ba << u"general"_s;
    QTest::newRow("nothing") << R"({"type":"row"})"_ba << u"general"_s;
}

void tst_UiContext::roles()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, role);
    QCOMPARE(QString::fromStdString(AiUiContext::roleOf(json(node))), role);
}

void tst_UiContext::placementsAlwaysHoldTheFixedOnes_data()
{
    QTest::addColumn<QByteArray>("definition");
    QTest::addColumn<QStringList>("placements");
    const QStringList fixed{u"bodyEditor"_s,     u"footer"_s,        u"headersEditor"_s,
                            u"mainPanel"_s,      u"pluginBuilder"_s, u"pluginList"_s,
                            u"requestList"_s,    u"responseViewer"_s, u"rightPanel"_s};
    QTest::newRow("empty") << R"({})"_ba << fixed;
    QTest::newRow("a list, not a map") << R"([1, "x", null])"_ba << fixed;
    QStringList withIds = fixed;
    withIds << u"Zeta"_s << u"alpha"_s << u"root"_s;
    withIds.sort(Qt::CaseSensitive);
    QTest::newRow("ids are placements, sorted by character code")
        << R"({"layout":{"type":"column","id":"root","children":[
              {"type":"text","id":"alpha"},{"type":"text","id":"Zeta"},{"type":"text","id":""}]}})"_ba
        << withIds;
}

void tst_UiContext::placementsAlwaysHoldTheFixedOnes()
{
    QFETCH(QByteArray, definition);
    QFETCH(QStringList, placements);
    const Json context = AiUiContext::build(json(definition), Json::object());
    QStringList got;
    for (const Json &placement : context.at("placements"))
        got << QString::fromStdString(placement.get<std::string>());
    QCOMPARE(got, placements);
}

void tst_UiContext::limitsCutTheListsButNotTheRoles()
{
    // The root, the column and 298 children: 300 entries. The last 40 are header nodes and
    // buttons naming Send; nothing before them has either role.
    Json children = Json::array();
    for (int i = 0; i < 258; ++i)
        children.push_back(Json{{"type", "button"}, {"id", "b" + std::to_string(i)}});
    for (int i = 0; i < 40; ++i)
        children.push_back(i % 2 == 0 ? Json{{"type", "text"}, {"id", "h" + std::to_string(i)},
                                             {"text", "Header " + std::to_string(i)}}
                                      : Json{{"type", "button"}, {"id", "s" + std::to_string(i)},
                                             {"text", "Send " + std::to_string(i)}});
    const Json definition{{"layout", Json{{"type", "column"}, {"id", "col"}, {"children", children}}}};
    const Json live{{"live.only", Json{{"targetId", "live.only"}, {"type", "button"}}},
                    {"b0", Json{{"targetId", "b0"}, {"type", "button"}, {"live", true}}}};
    const Json context = AiUiContext::build(definition, live);

    const Json &nodes = context.at("nodes");
    QCOMPARE(nodes.size(), AiUiContext::nodeLimit);
    QCOMPARE(jsonText(nodes.back().at("id")), u"\"b257\""_s);
    const Json &actions = context.at("actions");
    QCOMPARE(actions.size(), AiUiContext::actionLimit);
    QCOMPARE(jsonText(actions.back().at("id")), u"\"b159\""_s);

    const Json &registry = context.at("targetRegistry");
    QStringList keys = keysOf(registry);
    QStringList expected{u"live.only"_s, u"b0"_s, u"unknown.role-general.text-unknown"_s,
                         u"col"_s};
    for (int i = 1; i < 258; ++i)
        expected << QString::fromStdString("b" + std::to_string(i));
    expected << u"core.request.sendButton"_s << u"core.headers.addButton"_s
             << u"core.body.addButton"_s << u"core.button.click-add-body"_s;
    QCOMPARE(keys, expected);
    // A node the definition names holds its action entry, not the live record.
    QCOMPARE(jsonText(registry.at("b0").at("targetKind")), u"\"commandAction\""_s);
    QVERIFY(!registry.at("b0").contains("live"));
    QVERIFY(registry.at("b200").contains("path"));
    QVERIFY(!registry.at("b200").contains("targetKind"));

    // The tail still reaches the lists by role: node entries for headers, action entries for
    // sendRequest, the first 20 of each.
    const Json &byRole = context.at("targetsByRole");
    const Json &headers = byRole.at("headers");
    QCOMPARE(headers.size(), std::size_t(20));
    QCOMPARE(jsonText(headers.front().at("id")), u"\"h0\""_s);
    QCOMPARE(jsonText(headers.back().at("id")), u"\"h38\""_s);
    QVERIFY(!headers.front().contains("targetKind"));
    const Json &sendRequest = byRole.at("sendRequest");
    QCOMPARE(sendRequest.size(), std::size_t(20));
    QCOMPARE(jsonText(sendRequest.front().at("id")), u"\"s1\""_s);
    QCOMPARE(jsonText(sendRequest.front().at("targetKind")), u"\"commandAction\""_s);
    QCOMPARE(byRole.at("body").size(), std::size_t(0));
}

void tst_UiContext::registryLayers()
{
    const Json live = json(R"({
        "sendButton":{"targetId":"sendButton","type":"button","label":"Send, live"},
        "core.request.sendButton":{"targetId":"core.request.sendButton","label":"live"},
        "responseViewer.body":{"targetId":"responseViewer.body","type":"text"},
        "noTargetId":{"id":"byId"},
        "nothing":{"type":"text"}
    })");
    const Json context = AiUiContext::build(
        inColumn(R"([{"type":"button","id":"sendButton","text":"Send"}])"), live);
    const Json &registry = context.at("targetRegistry");
    QCOMPARE(keysOf(registry),
             (QStringList{u"sendButton"_s, u"core.request.sendButton"_s,
                          u"responseViewer.body"_s, u"byId"_s, u"unknown.role-general.text-t"_s,
                          u"root"_s, u"core.headers.addButton"_s, u"core.body.addButton"_s,
                          u"core.button.click-add-body"_s}));
    // The definition's node (as an action entry) replaces the live record in its place; the
    // fixed entries replace live ones; records the definition does not know stay.
    QCOMPARE(jsonText(registry.at("sendButton").at("targetKind")), u"\"commandAction\""_s);
    QCOMPARE(jsonText(registry.at("core.request.sendButton").at("label")), u"\"Send Request\""_s);
    const Json liveOnly = live.at("responseViewer.body");
    QCOMPARE(jsonText(registry.at("responseViewer.body")), jsonText(liveOnly));
}

void tst_UiContext::deepDefinitionIsCutOff()
{
    // Far deeper than any walk of the stack could follow.
    Json definition = Json{{"type", "text"}, {"id", "leaf"}};
    for (int i = 0; i < 20000; ++i) {
        Json outer = Json::object();
        outer["type"] = "column";
        outer["children"] = Json::array();
        outer["children"].push_back(std::move(definition));
        definition = std::move(outer);
    }
    const Json context = AiUiContext::build(definition, Json::object());
    QCOMPARE(context.at("nodes").size(), AiUiContext::nodeLimit);
    QVERIFY(entryWith(context.at("nodes"), "id", "leaf").is_null());
    QCOMPARE(context.at("placements").size(), std::size_t(9));
}

void tst_UiContext::rendererStateReadsDefinitionAndLiveRegistry()
{
    AppState appState;
    DefinitionManager manager(appState);
    ComposedRenderer renderer(appState, manager, [] {});
    manager.publishAppDefinition(inColumn(R"([{"type":"button","id":"go","command":"acme.go"}])"));
    renderer.build(json(R"({"type":"column","children":[{"type":"text","id":"drawnOnly"}]})"));

    const Json context = renderer.currentUiContextForAi();
    const Json &registry = context.at("targetRegistry");
    QVERIFY(registry.contains("drawnOnly"));
    QCOMPARE(jsonText(registry.at("go").at("command")), u"\"acme.go\""_s);
    // The core records the build registered are live records too.
    QVERIFY(registry.contains("core.request.newTabButton"));
    // Building the context changes nothing.
    QCOMPARE(jsonText(renderer.currentUiContextForAi()), jsonText(context));
}

QTEST_GUILESS_MAIN(tst_UiContext)
#include "tst_ui_context.moc"
