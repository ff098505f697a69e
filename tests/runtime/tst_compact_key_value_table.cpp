#include "common/DebugLog.h"
#include "runtime/CompactKeyValueTable.h"
#include "runtime/KeyValueTables.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/ViewKindProps.h"
#include "support/ComposedRenderer.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

void collectKind(const ViewNode &view, const std::string &kind,
                 std::vector<const ViewNode *> &found)
{
    if (view.kind == kind)
        found.push_back(&view);
    for (const ViewNode &child : view.children)
        collectKind(child, kind, found);
}

std::size_t countKind(const ViewNode &view, const std::string &kind)
{
    std::vector<const ViewNode *> found;
    collectKind(view, kind, found);
    return found.size();
}

bool registered(const std::string &id)
{
    return UiTargetRegistry::shared().find(id) != nullptr;
}

} // namespace

class tst_CompactKeyValueTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void withoutRowsOnlyTheHeading_data();
    void withoutRowsOnlyTheHeading();
    void defaultIdsCountKeptRowsOnly();
    void generatedNodes();
    void givenIdsAndBinds();
    void deleteButtonOnlyForRowsWithText_data();
    void deleteButtonOnlyForRowsWithText();
    void drawnThroughThePipeline();
    void jsonButton_data();
    void jsonButton();
    void jsonCommandRunsAtOnceWithTheUiState();
    void failedJsonCommandIsLogged();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    std::vector<std::string> logLines;
};

void tst_CompactKeyValueTable::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    logLines.clear();
    setLogSink([this](const std::string &line) { logLines.push_back(line); });
}

void tst_CompactKeyValueTable::cleanup()
{
    setLogSink({});
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_CompactKeyValueTable::withoutRowsOnlyTheHeading_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not a list") << R"({"key":"a"})"_ba;
    QTest::newRow("no maps") << R"([1,"a",null])"_ba;
}

void tst_CompactKeyValueTable::withoutRowsOnlyTheHeading()
{
    QFETCH(QByteArray, rows);
    Json node{{"type", "compactKeyValueTable"}, {"id", "table"}};
    if (!rows.isNull())
        node["rows"] = json(rows);
    const ViewNode view = renderer->build(node);
    QCOMPARE(countKind(view, "row"), std::size_t(1));
    QCOMPARE(countKind(view, "kvHeading"), std::size_t(2));
    QCOMPARE(countKind(view, "input"), std::size_t(0));
    QCOMPARE(countKind(view, "kvJsonButton"), std::size_t(0));
}

void tst_CompactKeyValueTable::defaultIdsCountKeptRowsOnly()
{
    const Json node{{"rows", json(R"([5,{"key":"a"},"x",{"key":"b"},{"key":"c"}])")}};
    const std::vector<CompactRowNodes> rows =
        compactKeyValueRowNodes(node, compactKeyValueRows(node));
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[2].rowId, "row2");
    QCOMPARE(lenientText(rows[2].keyCell, "id"), "row2.key");
    QCOMPARE(lenientText(rows[2].valueCell, "id"), "row2.value");
    QVERIFY(rows[2].deleteButton);
    QCOMPARE(lenientText(*rows[2].deleteButton, "id"), "row2DeleteButton");
}

void tst_CompactKeyValueTable::generatedNodes()
{
    const Json node = json(R"({"rows":[{"key":"k","value":1}],
        "changeCommand":"p.change","deleteCommand":"p.delete"})");
    const Json rows = compactKeyValueRows(node);
    QCOMPARE(jsonText(rows), uR"([{"key":"k","value":1}])"_s);
    const std::vector<CompactRowNodes> generated = compactKeyValueRowNodes(node, rows);
    QCOMPARE(generated.size(), std::size_t(1));
    const QString style =
        uR"({"fontSize":10,"height":18,"paddingX":5,"paddingY":0,"marginY":0,"borderless":true})"_s;
    QCOMPARE(
        jsonText(generated[0].keyCell),
        uR"({"type":"input","id":"row0.key","bind":"","label":"","value":"k","style":%1,"submitCommand":"p.change","payload":{"rows":[{"key":"k","value":1}]}})"_s
            .arg(style));
    QCOMPARE(
        jsonText(generated[0].valueCell),
        uR"({"type":"input","id":"row0.value","bind":"","label":"","value":"1","style":%1,"submitCommand":"p.change","payload":{"rows":[{"key":"k","value":1}]}})"_s
            .arg(style));
    QCOMPARE(
        jsonText(*generated[0].deleteButton),
        uR"({"type":"iconButton","id":"row0DeleteButton","icon":"delete","label":"Delete","command":"p.delete","payload":{"rows":[{"key":"k","value":1}],"rowId":"row0"},"style":{"width":24,"height":22,"padding":0,"iconSize":15}})"_s);

    // Without the commands the keys are not there at all.
    const Json bare = json(R"({"rows":[{"key":"k"}]})");
    const auto plain = compactKeyValueRowNodes(bare, compactKeyValueRows(bare));
    QVERIFY(!plain[0].keyCell.contains("submitCommand"));
    QVERIFY(!plain[0].valueCell.contains("submitCommand"));
    QVERIFY(plain[0].deleteButton);
    QVERIFY(!plain[0].deleteButton->contains("command"));
}

void tst_CompactKeyValueTable::givenIdsAndBinds()
{
    const Json node = json(R"({"rows":[{"rowId":"auth","keyInputId":"ak","valueInputId":"av",
        "keyBind":"pluginData.p.k","valueBind":"pluginData.p.v","key":"x"}]})");
    const auto rows = compactKeyValueRowNodes(node, compactKeyValueRows(node));
    QCOMPARE(lenientText(rows[0].keyCell, "id"), "ak");
    QCOMPARE(lenientText(rows[0].keyCell, "bind"), "pluginData.p.k");
    QCOMPARE(lenientText(rows[0].valueCell, "id"), "av");
    QCOMPARE(lenientText(rows[0].valueCell, "bind"), "pluginData.p.v");
    QCOMPARE(lenientText(*rows[0].deleteButton, "id"), "authDeleteButton");
    QCOMPARE(jsonText(rows[0].deleteButton->at("payload").at("rowId")), uR"("auth")"_s);
}

void tst_CompactKeyValueTable::deleteButtonOnlyForRowsWithText_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<bool>("button");
    QTest::newRow("empty key, blank value") << R"({"key":"","value":" "})"_ba << false;
    QTest::newRow("neither") << "{}"_ba << false;
    QTest::newRow("key") << R"({"key":"a"})"_ba << true;
    QTest::newRow("value") << R"({"value":"v"})"_ba << true;
}

void tst_CompactKeyValueTable::deleteButtonOnlyForRowsWithText()
{
    QFETCH(QByteArray, row);
    QFETCH(bool, button);
    const Json node{{"type", "compactKeyValueTable"},
                    {"rows", Json::array({json(row)})},
                    {"deleteCommand", "p.delete"}};
    QCOMPARE(compactKeyValueRowNodes(node, compactKeyValueRows(node))[0].deleteButton.has_value(),
             button);
    const ViewNode view = renderer->build(node);
    QCOMPARE(countKind(view, "iconButton"), std::size_t(button ? 1 : 0));
    QCOMPARE(registered("row0DeleteButton"), button);
}

void tst_CompactKeyValueTable::drawnThroughThePipeline()
{
    const ViewNode view =
        renderer->build(Json{{"type", "compactKeyValueTable"},
                             {"id", "table"},
                             {"rows", json(R"([{"key":"a","value":"1"},{"key":"b","value":"2"}])")},
                             {"changeCommand", "p.change"}});
    QCOMPARE(countKind(view, "input"), std::size_t(4));
    for (const char *id : {"row0.key", "row0.value", "row1.key", "row1.value", "row0DeleteButton",
                           "row1DeleteButton"})
        QVERIFY2(registered(id), id);
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("row1.value"), "type"), "input");
    // The cells are compact inputs holding the row's texts in their text models.
    std::vector<const ViewNode *> inputs;
    collectKind(view, "input", inputs);
    QVERIFY(inputs[0]->props.as<InputProps>().compact);
    QCOMPARE(renderer->textModels().find("row1.value")->text(), u"2"_s);
}

void tst_CompactKeyValueTable::jsonButton_data()
{
    QTest::addColumn<QByteArray>("jsonCommand");
    QTest::addColumn<bool>("shown");
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("blank") << R"(" ")"_ba << false;
    QTest::newRow("named") << R"(" a.b ")"_ba << true;
}

void tst_CompactKeyValueTable::jsonButton()
{
    QFETCH(QByteArray, jsonCommand);
    QFETCH(bool, shown);
    Json node{{"type", "compactKeyValueTable"}, {"rows", json(R"([{"key":"a"}])")}};
    if (!jsonCommand.isNull())
        node["jsonCommand"] = json(jsonCommand);
    const ViewNode view = renderer->build(node);
    std::vector<const ViewNode *> buttons;
    collectKind(view, "kvJsonButton", buttons);
    QCOMPARE(buttons.size(), std::size_t(shown ? 1 : 0));
    if (shown)
        QCOMPARE(view.children.front().kind, "kvJsonButton");
}

void tst_CompactKeyValueTable::jsonCommandRunsAtOnceWithTheUiState()
{
    manager->answers["a.b"] = ScriptedCommandManager::Answer(Json());
    renderer->build(Json{{"type", "compactKeyValueTable"},
                         {"rows", json(R"([{"key":"a","value":"1"}])")},
                         {"jsonCommand", " a.b "}});
    renderer->keyValueTables().jsonPressed(" a.b ");
    QCOMPARE(manager->runIds(), (std::vector<std::string>{"a.b"}));
    const Json &context = manager->runs[0].second;
    QCOMPARE(jsonText(context.at("payload")), u"{}"_s);
    QCOMPARE(jsonText(context.at("uiState").at("row0.value")), uR"({"value":"1"})"_s);
    renderer->keyValueTables().jsonPressed("  ");
    QCOMPARE(manager->runs.size(), std::size_t(1));
}

void tst_CompactKeyValueTable::failedJsonCommandIsLogged()
{
    manager->answers["a.fail"] = ScriptedCommandManager::Answer(Json(), "broken");
    renderer->keyValueTables().jsonPressed("a.fail");
    QCOMPARE(manager->runIds(), (std::vector<std::string>{"a.fail"}));
    bool logged = false;
    for (const std::string &line : logLines)
        logged = logged || (line.find("a.fail") != std::string::npos &&
                            line.find("broken") != std::string::npos);
    QVERIFY(logged);
}

QTEST_GUILESS_MAIN(tst_CompactKeyValueTable)
#include "tst_compact_key_value_table.moc"
