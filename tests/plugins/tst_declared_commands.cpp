#include "common/DebugLog.h"
#include "common/Failure.h"
#include "plugins/PluginManager.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A manager whose command runs are recorded and answered with {"ran": <id>}; a run of
// "fails.here" fails.
class RecordingPluginManager : public PluginManager
{
public:
    using PluginManager::appDefinitionBuilder;
    using PluginManager::registerDeclaredCommands;
    using PluginManager::uiTargetTrigger;
    using PluginManager::PluginManager;

    QStringList runs;

    QCoro::Task<Json> runCommand(std::string id, Json extraContext) override
    {
        Q_UNUSED(extraContext);
        runs << QString::fromStdString(id);
        if (id == "fails.here")
            throw Failure("the command broke");
        co_return Json{{"ran", id}};
    }
};

// Every source declares a top-level const, so a second registration in the worker's one
// runtime would clash if the source ran at the top level.
PluginPackagePtr plugin(const std::string &id, const std::string &commands)
{
    PluginManifest manifest;
    manifest.id = id;
    return std::make_shared<PluginPackage>(
        manifest, "const helper = 1;\nmodule.exports = { commands: " + commands + " };");
}

// "<id>=<plugin id>" for every entry, in table order.
QStringList tableOf(const PluginCommandTable &table)
{
    QStringList entries;
    for (const auto &[id, command] : table)
        entries << QString::fromStdString(id + "=" + command.pluginId);
    return entries;
}

Json definitionWith(const Json &children)
{
    return Json{{"title", "T"}, {"layout", {{"type", "column"}, {"children", children}}}};
}

} // namespace

class tst_DeclaredCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void registration_data();
    void registration();
    void laterRegistrationOwnsASharedId();
    void failedRegistrationKeepsEarlierCommands();
    void collectFollowsLayoutAndChildren();
    void score_data();
    void score();
    void trigger_data();
    void trigger();
    void triggerChainsAreBounded();
    void triggerPassesCommandFailuresOn();

private:
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<RecordingPluginManager> manager;
    QStringList lines;
};

void tst_DeclaredCommands::init()
{
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<RecordingPluginManager>(*state);
    lines.clear();
    setLogSink([this](const std::string &line) { lines << QString::fromStdString(line); });
}

void tst_DeclaredCommands::cleanup()
{
    setLogSink({});
    manager.reset();
    state.reset();
}

void tst_DeclaredCommands::registration_data()
{
    QTest::addColumn<QByteArray>("commands"); // the JavaScript value of module.exports.commands
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QStringList>("skipped");

    const QByteArray allowed120 = "'" + QByteArray(117, 'a') + ".:-'";
    QTest::newRow("names checked one by one")
        << "{ ' padded ': 1, 'has blank': 1, '': 1, ['x'.repeat(121)]: 1, " + allowed120 +
               ": 1, 'ok_1.b:c-d': 1 }"
        << QStringList{u"padded=p"_s, QString(117, u'a') + u".:-=p"_s, u"ok_1.b:c-d=p"_s}
        << QStringList{u"has blank"_s, u""_s, QString(121, u'x')};
    QTest::newRow("no commands member") << "undefined"_ba << QStringList() << QStringList();
    QTest::newRow("null commands") << "null"_ba << QStringList() << QStringList();
    QTest::newRow("a line feed is not allowed")
        << "{ 'a\\nb': 1 }"_ba << QStringList() << QStringList{u"a\nb"_s};
}

void tst_DeclaredCommands::registration()
{
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, registered);
    QFETCH(QStringList, skipped);

    awaitTask(manager->registerDeclaredCommands(plugin("p", commands.toStdString())));

    QCOMPARE(tableOf(manager->commands()), registered);
    QStringList skipLines;
    for (const QString &line : std::as_const(lines)) {
        if (line.startsWith(u"Skipping unsafe plugin command id: "_s))
            skipLines << line.mid(35);
    }
    QCOMPARE(skipLines, skipped);
}

void tst_DeclaredCommands::laterRegistrationOwnsASharedId()
{
    awaitTask(manager->registerDeclaredCommands(plugin("first", "{ shared: 1, own1: 1 }")));
    awaitTask(manager->registerDeclaredCommands(plugin("second", "{ shared: 1 }")));
    QCOMPARE(tableOf(manager->commands()), (QStringList{u"shared=second"_s, u"own1=first"_s}));

    // Registered again, as an install from a manifest does: the same source runs a second time
    // in the same worker.
    awaitTask(manager->registerDeclaredCommands(plugin("first", "{ shared: 1, own1: 1 }")));
    QCOMPARE(tableOf(manager->commands()), (QStringList{u"shared=first"_s, u"own1=first"_s}));
    QVERIFY(!lines.join(u'\n').contains(u"Command registration failed"_s));
}

void tst_DeclaredCommands::failedRegistrationKeepsEarlierCommands()
{
    awaitTask(manager->registerDeclaredCommands(plugin("p", "{ keep: 1 }")));
    PluginManifest manifest;
    manifest.id = "p";
    awaitTask(manager->registerDeclaredCommands(
        std::make_shared<PluginPackage>(manifest, "module.exports = { commands: { gone: 1 } ")));

    QCOMPARE(tableOf(manager->commands()), QStringList{u"keep=p"_s});
    QCOMPARE(lines.filter(u"Command registration failed: "_s).size(), 1);
}

void tst_DeclaredCommands::collectFollowsLayoutAndChildren()
{
    const Json definition = definitionWith(json(R"([
        {"id": "a", "type": "button", "label": "A", "extra": 1},
        {"type": "row", "children": [{"command": "x.run", "text": "Run"}]},
        "not a map",
        {"type": "tabs", "tabs": [{"id": "underTabs"}]},
        {"id": null, "type": "text", "children": [{"id": 7, "action": {"__action": "noop"}}]}
    ])"));
    std::vector<Json> targets;
    UiTargetTrigger::collectUiTargets(definition, targets);

    QCOMPARE(int(targets.size()), 3);
    QCOMPARE(
        jsonText(targets[0]),
        uR"({"id":"a","type":"button","text":"","value":"","label":"A","title":"","description":"","searchText":"a button a"})"_s);
    QCOMPARE(
        jsonText(targets[1]),
        uR"({"id":"","type":"","text":"Run","value":"","label":"","title":"","description":"","command":"x.run","searchText":"run"})"_s);
    QCOMPARE(
        jsonText(targets[2]),
        uR"({"id":"7","type":"","text":"","value":"","label":"","title":"","description":"","action":{"__action":"noop"},"searchText":"7"})"_s);
}

void tst_DeclaredCommands::score_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("score");

    const QByteArray sendButton = R"({"id": "sendButton", "type": "button", "label": "Send"})";
    // 500 + 300 + 80 + 50 + 25.
    QTest::newRow("query in id and label") << sendButton << u"Send"_s << 955;
    // 1000 + 500 + 300 + 80 + 50 + 25.
    QTest::newRow("id equals the query") << sendButton << u"  SENDBUTTON "_s << 1955;
    QTest::newRow("blank query") << sendButton << u"  "_s << 0;
    // 900 + 450 + 70.
    QTest::newRow("action text equals the query")
        << R"({"id": "go", "type": "text", "action": "core.request.send"})"_ba
        << u"core.request.send"_s << 1420;
    // The printed map holds its keys and text values: 450 + 70.
    QTest::newRow("query inside a map action")
        << R"({"id": "go", "action": {"__action": "triggerTarget", "targetId": "next"}})"_ba
        << u"triggerTarget"_s << 520;
    // search 300; "save": id 80 + search 50; "request": search 50; button 25.
    QTest::newRow("two words")
        << R"({"id": "saveBtn", "type": "Button", "label": "Save request"})"_ba << u"save request"_s
        << 505;
    QTest::newRow("command does not count")
        << R"({"id": "x", "command": "send.it"})"_ba << u"send"_s << 0;
}

void tst_DeclaredCommands::score()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, query);
    QFETCH(int, score);

    std::vector<Json> targets;
    UiTargetTrigger::collectUiTargets(json(node), targets);
    QCOMPARE(int(targets.size()), 1);
    QCOMPARE(UiTargetTrigger::scoreUiTarget(targets[0], query.toStdString()), score);
}

void tst_DeclaredCommands::trigger_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QStringList>("runs");

    QTest::newRow("command of the best match")
        << R"([{"id": "other", "type": "button", "command": "other.run"},
               {"id": "sendButton", "type": "button", "label": "Send", "command": " core.request.send "}])"_ba
        << u"Send"_s << R"({"ran":"core.request.send"})"_ba << QStringList{u"core.request.send"_s};
    QTest::newRow("text action") << R"([{"id": "go", "action": "plugin.go"}])"_ba << u"go"_s
                                 << R"({"ran":"plugin.go"})"_ba << QStringList{u"plugin.go"_s};
    QTest::newRow("trigger of a prefixed target runs it")
        << R"([{"id": "go", "action": {"__action": "triggerTarget", "targetId": "core.request.sendButton"}}])"_ba
        << u"go"_s << R"({"ran":"core.request.sendButton"})"_ba
        << QStringList{u"core.request.sendButton"_s};
    QTest::newRow("trigger of another target triggers again")
        << R"([{"id": "go", "action": {"__action": "ui.triggerTarget", "query": "deleteAll"}},
               {"id": "deleteAll", "type": "button", "command": "plugin.delete"}])"_ba
        << u"go"_s << R"({"ran":"plugin.delete"})"_ba << QStringList{u"plugin.delete"_s};
    QTest::newRow("runCommand map")
        << R"([{"id": "go", "action": {"__action": "runCommand", "commandId": " x.run "}}])"_ba
        << u"go"_s << R"({"ran":"x.run"})"_ba << QStringList{u"x.run"_s};
    QTest::newRow("only an id")
        << R"([{"id": "lonely"}])"_ba << u"lonely "_s
        << R"({"__action":"showMessage","title":"Plugin UI Target","message":"Matched UI target \"lonely \", but it has no executable action."})"_ba
        << QStringList();
    QTest::newRow("blank command")
        << R"([{"id": "go", "command": "  ", "action": "plugin.go"}])"_ba << u"go"_s
        << R"({"__action":"showMessage","title":"Plugin UI Target","message":"Matched UI target \"go\", but it has no executable action."})"_ba
        << QStringList();
    QTest::newRow("map with another action")
        << R"([{"id": "go", "action": {"__action": "showMessage"}}])"_ba << u"go"_s
        << R"({"__action":"showMessage","title":"Plugin UI Target","message":"Matched UI target \"go\", but it has no executable action."})"_ba
        << QStringList();
    QTest::newRow("blank query")
        << R"([{"id": "go", "command": "plugin.go"}])"_ba << u" "_s
        << R"({"__action":"showMessage","title":"Plugin UI Target","message":"No UI target found for:  "})"_ba
        << QStringList();
    QTest::newRow("no candidate")
        << "[]"_ba << u"go"_s
        << R"({"__action":"showMessage","title":"Plugin UI Target","message":"No UI target found for: go"})"_ba
        << QStringList();
}

void tst_DeclaredCommands::trigger()
{
    QFETCH(QByteArray, children);
    QFETCH(QString, query);
    QFETCH(QByteArray, result);
    QFETCH(QStringList, runs);

    manager->appDefinitionBuilder().publishAppDefinition(definitionWith(json(children)));
    const Json answer = awaitTask(manager->uiTargetTrigger().triggerUiTarget(query.toStdString()));

    QCOMPARE(jsonText(answer), QString::fromUtf8(result));
    QCOMPARE(manager->runs, runs);
    QCOMPARE(lines.first(), u"PLUGIN UI TARGET QUERY: "_s + query);
}

void tst_DeclaredCommands::triggerChainsAreBounded()
{
    const QString stopped =
        uR"({"__action":"showMessage","title":"Plugin UI Target","message":"UI target \"%1\" was not triggered: the targets lead back to one already triggered or more than 8 deep."})"_s;

    // a -> b -> A: the third query is the first again (queries compare as the score does).
    manager->appDefinitionBuilder().publishAppDefinition(definitionWith(json(R"([
        {"id": "a", "action": {"__action": "triggerTarget", "targetId": "b"}},
        {"id": "b", "action": {"__action": "triggerTarget", "targetId": " A"}}])")));
    QCOMPARE(jsonText(awaitTask(manager->uiTargetTrigger().triggerUiTarget("a"))), stopped.arg(u" A"_s));

    // t1 -> t2 -> ... -> t20: the ninth trigger is not made.
    Json chain = Json::array();
    for (int i = 1; i <= 20; ++i)
        chain.push_back(
            {{"id", "t" + std::to_string(i)},
             {"action",
              {{"__action", "triggerTarget"}, {"targetId", "t" + std::to_string(i + 1)}}}});
    manager->appDefinitionBuilder().publishAppDefinition(definitionWith(chain));
    QCOMPARE(jsonText(awaitTask(manager->uiTargetTrigger().triggerUiTarget("t1"))), stopped.arg(u"t9"_s));
    QCOMPARE(lines.filter(u"PLUGIN UI TARGET QUERY: t"_s).size(), 8);
    QVERIFY(manager->runs.isEmpty());
}

void tst_DeclaredCommands::triggerPassesCommandFailuresOn()
{
    manager->appDefinitionBuilder().publishAppDefinition(
        definitionWith(json(R"([{"id": "x", "command": "fails.here"}])")));
    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(manager->uiTargetTrigger().triggerUiTarget("x")));
    QCOMPARE(manager->runs, QStringList{u"fails.here"_s});
}

QTEST_GUILESS_MAIN(tst_DeclaredCommands)
#include "tst_declared_commands.moc"
