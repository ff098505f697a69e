/*
 * Exercises the key/value table code from two sides: free functions that turn keys into ids and
 * edit a JSON object, and whole tables drawn by a renderer over an application state. A table test
 * stores an object, renders a layout, looks up the table's number in the view tree just built, and
 * then calls the table's edit entry points directly. It checks the stored object, the cells' text
 * models, the number of refresh requests and the recorded steps. Rendering has to come before any
 * table lookup, because the numbers and cells belong to the latest build.
 */
#include "actions/ActionRuntime.h"
#include "plugins/PluginManager.h"
#include "runtime/KeyValueObjectEdits.h"
#include "runtime/KeyValueTables.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/ViewKindProps.h"
#include "support/ComposedRenderer.h"
#include "support/JsonText.h"
#include "support/StepRecorder.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Walks the tree depth first, parent before children, so matches come out in drawing order. The
// pointers refer into the given tree and dangle once it is rebuilt or destroyed.
void collectKind(const ViewNode &view, const std::string &kind,
                 std::vector<const ViewNode *> &found)
{
    if (view.kind == kind)
        found.push_back(&view);
    for (const ViewNode &child : view.children)
        collectKind(child, kind, found);
}

// Keeps drawing order and repeated ids, so comparing the list checks row order and row count as
// well as the names.
QStringList cellIds(const ViewNode &view)
{
    std::vector<const ViewNode *> cells;
    collectKind(view, "kvCell", cells);
    QStringList ids;
    for (const ViewNode *cell : cells)
        ids << QString::fromStdString(cell->props.as<KeyValueCellProps>().cellId);
    return ids;
}

// Binds to the same place that setObject() writes and object() reads. The label also ends up in
// the cell ids, so a test that passes another label has to look for other ids.
Json editor(const std::string &keyLabel = "Key")
{
    return Json{{"type", "keyValueEditor"},
                {"id", "editor"},
                {"bind", "pluginData.p.obj"},
                {"keyLabel", keyLabel}};
}

} // namespace

// Qt Test runs the private slots as tests and pairs each slot with the one of the same name ending
// in _data. init() and cleanup() run around every data row, so rows do not share application
// state.
class tst_KeyValueTables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void slug_data();
    void slug();
    void collidingSlugsGetSuffixes();
    void objectFromText_data();
    void objectFromText();
    void pairsAsTexts();
    void objectEdits_data();
    void objectEdits();

    void cellIdsAndTargets();
    void unreadableBindShowsOnlyTheAddLine_data();
    void unreadableBindShowsOnlyTheAddLine();
    void editsWriteTheWholeObject_data();
    void editsWriteTheWholeObject();
    void blankKeySurvivesOtherEdits();
    void valueTypingWritesWithoutWaitingAndSubmitRebuilds();
    void addRecordsStepsAndClearsTheAddCells_data();
    void addRecordsStepsAndClearsTheAddCells();
    void blankAddChangesNothing();
    void cellsFollowDataUntilTheUserPlacesACaret();
    void editorOnTheRequestBodyWritesText();
    void stepsOfTypedCells();
    void tablesOfALaterBuildReplaceEarlierOnes();

private:
    // Members are destroyed in reverse order, so the renderer goes before the recorder, manager
    // and state that it was given by pointer or reference. Keep this order when adding a member.
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<StepRecorder> recorder;
    std::unique_ptr<ComposedRenderer> renderer;
    std::vector<std::pair<std::string, Json>> steps;
    // Counts refresh requests only. The callback does not rebuild, so after an edit the tree and
    // table numbers stay those of the last render() call.
    int refreshes = 0;
    // A copy of the tree from the latest render() call. It is not cleared between tests, so a test
    // must render before it calls tableOf().
    ViewNode last;

    const ViewNode &render(const Json &layout)
    {
        last = renderer->build(layout);
        return last;
    }
    // The number of the table that drew a cell in the last build.
    int tableOf(const std::string &cellId) const
    {
        // The first match in drawing order wins. When two tables draw the same cell id, as two add
        // lines under one heading do, this gives the earlier table. An id that was not drawn gives
        // -1.
        std::vector<const ViewNode *> cells;
        collectKind(last, "kvCell", cells);
        for (const ViewNode *cell : cells) {
            const KeyValueCellProps &props = cell->props.as<KeyValueCellProps>();
            if (props.cellId == cellId)
                return props.table;
        }
        return -1;
    }
    KeyValueTables &tables() { return renderer->keyValueTables(); }
    // Replaces the whole "p" entry, so any other member stored beside "obj" is lost. It does not
    // rebuild; call render() afterwards for the cells to see the new data.
    void setObject(const char *text) { appState->pluginData["p"] = Json{{"obj", json(text)}}; }
    // Returns the object as JSON text, so comparisons are sensitive to key order and to value
    // types: 2 and "2" differ. A missing entry or member gives an empty string.
    QString object() const
    {
        const Json *entry = findMember(appState->pluginData, "p");
        const Json *value = entry ? findMember(*entry, "obj") : nullptr;
        return value ? jsonText(*value) : QString();
    }
    TextModel &model(const std::string &id) { return renderer->textModels().modelFor(id); }
    // Looks the model up without asking for a new one, and gives a marker text when there is none.
    // A check for an empty cell therefore fails if the cell has no model at all.
    QString modelText(const std::string &id)
    {
        const TextModel *found = renderer->textModels().find(id);
        return found ? found->text() : u"<none>"_s;
    }
};

// Builds from the bottom up: the manager needs the state, and the renderer needs both. The counter
// is zeroed before the renderer receives the callback that increments it, and the recorder is
// attached last, once it exists.
void tst_KeyValueTables::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    refreshes = 0;
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [this] { ++refreshes; });
    steps.clear();
    recorder = std::make_unique<StepRecorder>([this](std::string kind, Json fields) {
        steps.emplace_back(std::move(kind), std::move(fields));
    });
    renderer->attachRecorder(recorder.get());
}

// Takes down the renderer before the manager and state it refers to. The recorder may outlive it
// here; the next init() replaces it.
void tst_KeyValueTables::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

// Each run of other characters becomes one underscore, while underscores already in the key are
// kept. So "a_-b" gives "a__b": one kept, one for the dash. In "Größe!" the two adjacent non-ASCII
// letters share one underscore and the final "!" leaves a trailing one, giving "Gr_e_".
void tst_KeyValueTables::slug_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("slug");
    QTest::newRow("header") << u"Header"_s << u"Content-Type"_s << u"Header_Content_Type"_s;
    QTest::newRow("runs become one") << u"My Key"_s << u"a b/c"_s << u"My_Key_a_b_c"_s;
    QTest::newRow("underscores stay") << u"x"_s << u"a_-b"_s << u"x_a__b"_s;
    QTest::newRow("non-ascii run") << u"Field"_s << u"Größe!"_s << u"Field_Gr_e_"_s;
    QTest::newRow("digits") << u"F"_s << u"v2.1"_s << u"F_v2_1"_s;
}

void tst_KeyValueTables::slug()
{
    QFETCH(QString, label);
    QFETCH(QString, key);
    QFETCH(QString, slug);
    QCOMPARE(QString::fromStdString(keyValueSlug(label.toStdString(), key.toStdString())), slug);
}

// Suffixes must avoid every id already given out, including suffixed ones. "a.b" takes
// Header_a_b_2 and "a b" takes Header_a_b_3. The key "a_b_2" then slugs to Header_a_b_2 by itself,
// finds it taken, and becomes Header_a_b_2_2.
void tst_KeyValueTables::collidingSlugsGetSuffixes()
{
    const std::vector<std::string> slugs =
        keyValueSlugs("Header", {"a-b", "a.b", "c", "a b", "a_b_2"});
    QCOMPARE(slugs, (std::vector<std::string>{"Header_a_b", "Header_a_b_2", "Header_c",
                                              "Header_a_b_3", "Header_a_b_2_2"}));
}

// Text that does not parse to an object counts as an empty object, including valid JSON of another
// type such as a list. A real object keeps its key order, here "z" before "a".
void tst_KeyValueTables::objectFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("object");
    QTest::newRow("empty") << QString() << u"{}"_s;
    QTest::newRow("blank") << u"  \n"_s << u"{}"_s;
    QTest::newRow("empty object") << u"{}"_s << u"{}"_s;
    QTest::newRow("malformed") << u"{\"a\":"_s << u"{}"_s;
    QTest::newRow("list") << u"[1,2]"_s << u"{}"_s;
    QTest::newRow("text") << u"\"a\""_s << u"{}"_s;
    QTest::newRow("object kept in order")
        << u" {\"z\":1,\"a\":[true]} "_s << u"{\"z\":1,\"a\":[true]}"_s;
}

void tst_KeyValueTables::objectFromText()
{
    QFETCH(QString, text);
    QFETCH(QString, object);
    QCOMPARE(jsonText(keyValueObjectFromText(text.toStdString())), object);
}

// Cell texts drop the JSON type: a string loses its quotes, null becomes empty text, and nested
// values appear as compact JSON.
void tst_KeyValueTables::pairsAsTexts()
{
    const auto pairs =
        keyValuePairs(json(R"({"a":1,"b":true,"c":null,"d":"x","e":{"f":[1]},"g":1.5})"));
    QCOMPARE(pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "1"},
                                                                      {"b", "true"},
                                                                      {"c", ""},
                                                                      {"d", "x"},
                                                                      {"e", R"({"f":[1]})"},
                                                                      {"g", "1.5"}}));
}

void tst_KeyValueTables::objectEdits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray ab = R"({"a":1,"b":2})";
    // The value moves with its key and keeps its type, so 1 stays a number. The renamed pair lands
    // behind "b".
    QTest::newRow("rename moves to the end")
        << u"rename"_s << u"a"_s << u"z"_s << true << R"({"b":2,"z":1})"_ba;
    // The renamed pair wins: the value 1 from "a" replaces the 2 that "b" held, and one pair
    // remains.
    QTest::newRow("rename onto an existing key")
        << u"rename"_s << u"a"_s << u"b"_s << true << R"({"b":1})"_ba;
    QTest::newRow("rename trims") << u"rename"_s << u"a"_s << u" z "_s << true
                                  << R"({"b":2,"z":1})"_ba;
    QTest::newRow("rename to blank") << u"rename"_s << u"a"_s << u"  "_s << false << ab;
    // The new name is trimmed before it is compared, so " a" equals "a" and the edit reports no
    // change.
    QTest::newRow("rename to the same") << u"rename"_s << u"a"_s << u" a"_s << false << ab;
    // Renaming a key that is not there still adds the new name, with empty text as its value, and
    // reports a change.
    QTest::newRow("rename of a missing key")
        << u"rename"_s << u"q"_s << u"r"_s << true << R"({"a":1,"b":2,"r":""})"_ba;
    // An edited value is stored as text, so the number 2 becomes the string "3", in the same
    // position.
    QTest::newRow("set keeps the place")
        << u"set"_s << u"b"_s << u"3"_s << true << R"({"a":1,"b":"3"})"_ba;
    QTest::newRow("add trims the key only")
        << u"add"_s << u" x "_s << u" 1 "_s << true << R"({"a":1,"b":2,"x":" 1 "})"_ba;
    QTest::newRow("add of an existing key keeps its place")
        << u"add"_s << u"a"_s << u"9"_s << true << R"({"a":"9","b":2})"_ba;
    QTest::newRow("add with a blank key") << u"add"_s << u" "_s << u"1"_s << false << ab;
    QTest::newRow("delete") << u"delete"_s << u"a"_s << QString() << true << R"({"b":2})"_ba;
}

void tst_KeyValueTables::objectEdits()
{
    QFETCH(QString, edit);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, changed);
    QFETCH(QByteArray, expected);
    Json object = json(R"({"a":1,"b":2})");
    // Setting and deleting give no result to check, so their rows rely on this starting value and
    // must expect true.
    bool result = true;
    if (edit == u"rename")
        result = renameKeyValue(object, first.toStdString(), second.toStdString());
    else if (edit == u"set")
        setKeyValue(object, first.toStdString(), second.toStdString());
    else if (edit == u"add")
        result = addKeyValuePair(object, first.toStdString(), second.toStdString());
    else
        deleteKeyValue(object, first.toStdString());
    QCOMPARE(result, changed);
    // The expected text is parsed and written again, so its spacing does not matter but its key
    // order does.
    QCOMPARE(jsonText(object), jsonText(json(expected)));

    // A null value does not survive a rename; it turns into empty text, the same as the value of a
    // missing key.
    Json withNull = json(R"({"n":null})");
    QVERIFY(renameKeyValue(withNull, "n", "m"));
    QCOMPARE(jsonText(withNull), uR"({"m":""})"_s);
}

void tst_KeyValueTables::cellIdsAndTargets()
{
    appState->pluginData["p"] = Json{{"obj", {{"Content-Type", "json"}, {"a b/c", 1}}}};
    render(editor("My Key"));
    // Data cells use the slug of label and key, while the add line uses the label as it is. That
    // is why "My_Key" and "My Key" with a space both appear.
    QCOMPARE(
        cellIds(last),
        (QStringList{u"kvTable.My_Key_Content_Type.key"_s, u"kvTable.My_Key_Content_Type.value"_s,
                     u"kvTable.My_Key_a_b_c.key"_s, u"kvTable.My_Key_a_b_c.value"_s,
                     u"kvTable.My Key.add.key"_s, u"kvTable.My Key.add.value"_s}));
    // Building the layout is what fills this shared registry; the test registers nothing itself.
    // The entries carry the original key "a b/c", not its slug, and the number 1 as text.
    const UiTargetRegistry &registry = UiTargetRegistry::shared();
    const Json *keyCell = registry.find("kvTable.My_Key_a_b_c.key");
    QVERIFY(keyCell);
    QCOMPARE(lenientText(*keyCell, "type"), "keyValueCell");
    QCOMPARE(lenientText(*keyCell, "label"), "My Key Key");
    QCOMPARE(lenientText(*keyCell, "value"), "a b/c");
    const Json *valueCell = registry.find("kvTable.My_Key_a_b_c.value");
    QVERIFY(valueCell);
    QCOMPARE(lenientText(*valueCell, "label"), "My Key Value");
    QCOMPARE(lenientText(*valueCell, "value"), "1");
    const Json *addKey = registry.find("kvTable.My Key.add.key");
    QVERIFY(addKey);
    QCOMPARE(lenientText(*addKey, "type"), "keyValueAddCell");
    QCOMPARE(lenientText(*addKey, "label"), "Add My Key");
    const Json *addValue = registry.find("kvTable.My Key.add.value");
    QVERIFY(addValue);
    QCOMPARE(lenientText(*addValue, "label"), "Add Value");
    // Every cell has its text model under its id, holding the data.
    QCOMPARE(modelText("kvTable.My_Key_Content_Type.value"), u"json"_s);
    QCOMPARE(modelText("kvTable.My Key.add.key"), QString());

    // The table's own node, in key order.
    const KeyValueTables::Table *table = tables().table(tableOf("kvTable.My_Key_a_b_c.value"));
    QVERIFY(table);
    QCOMPARE(
        jsonText(table->cells.at("kvTable.My_Key_a_b_c.value").node),
        uR"({"type":"keyValueCell","id":"kvTable.My_Key_a_b_c.value","targetId":"kvTable.My_Key_a_b_c.value","label":"My Key Value","key":"a b/c","value":"1"})"_s);
}

void tst_KeyValueTables::unreadableBindShowsOnlyTheAddLine_data()
{
    QTest::addColumn<QByteArray>("stored");
    // A null byte array means that nothing is stored under the bind. The "empty text" row differs:
    // it stores a JSON string of length zero.
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("empty text") << R"("")"_ba;
    QTest::newRow("empty object") << "{}"_ba;
    QTest::newRow("malformed text") << R"("{oops")"_ba;
    QTest::newRow("list") << "[1,2]"_ba;
}

void tst_KeyValueTables::unreadableBindShowsOnlyTheAddLine()
{
    QFETCH(QByteArray, stored);
    if (!stored.isNull())
        appState->pluginData["p"] = Json{{"obj", json(stored)}};
    render(editor());
    QCOMPARE(cellIds(last), (QStringList{u"kvTable.Key.add.key"_s, u"kvTable.Key.add.value"_s}));
    // The next add writes an object holding only the new pair.
    model("kvTable.Key.add.key").setText(u"k"_s);
    tables().addPressed(tableOf("kvTable.Key.add.key"));
    QCOMPARE(object(), uR"({"k":""})"_s);
}

// A null expected value means the edit must neither write nor ask for a refresh. In the delete row
// the text column holds the key to delete, and the cell id only serves to find the table.
void tst_KeyValueTables::editsWriteTheWholeObject_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("cellId");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("rename a to z")
        << u"submit"_s << u"kvTable.Key_a.key"_s << u"z"_s << R"({"b":2,"z":1})"_ba;
    QTest::newRow("rename a to b")
        << u"submit"_s << u"kvTable.Key_a.key"_s << u"b"_s << R"({"b":1})"_ba;
    QTest::newRow("rename to blank")
        << u"submit"_s << u"kvTable.Key_a.key"_s << u" "_s << QByteArray();
    QTest::newRow("rename to the same")
        << u"submit"_s << u"kvTable.Key_a.key"_s << u"a "_s << QByteArray();
    QTest::newRow("value submitted")
        << u"submit"_s << u"kvTable.Key_b.value"_s << u"3"_s << R"({"a":1,"b":"3"})"_ba;
    QTest::newRow("value typed") << u"change"_s << u"kvTable.Key_b.value"_s << u"3"_s
                                 << R"({"a":1,"b":"3"})"_ba;
    // A half-typed key must not rename anything, or each keystroke would move the pair to the end
    // of the object. Values differ: they are written on every change.
    QTest::newRow("key typed writes nothing")
        << u"change"_s << u"kvTable.Key_a.key"_s << u"q"_s << QByteArray();
    QTest::newRow("delete") << u"delete"_s << u"kvTable.Key_a.key"_s << u"a"_s << R"({"b":2})"_ba;
}

void tst_KeyValueTables::editsWriteTheWholeObject()
{
    QFETCH(QString, edit);
    QFETCH(QString, cellId);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    setObject(R"({"a":1,"b":2})");
    render(editor());
    const QString before = object();
    const int table = tableOf(cellId.toStdString());
    QVERIFY(table >= 0);
    // Reset after the render, so that only requests caused by the edit are counted.
    refreshes = 0;
    if (edit == u"submit")
        tables().cellSubmitted(table, cellId.toStdString(), text.toStdString());
    else if (edit == u"change")
        tables().cellChanged(table, cellId.toStdString(), text.toStdString());
    else
        tables().deletePressed(table, text.toStdString());
    if (expected.isNull()) {
        QCOMPARE(object(), before);
        QCOMPARE(refreshes, 0);
    } else {
        QCOMPARE(object(), jsonText(json(expected)));
        QVERIFY(refreshes > 0);
    }
}

// A pair with a blank key gets no row, yet it must remain when another cell is edited. A write
// built from the drawn rows alone would drop the " " pair.
void tst_KeyValueTables::blankKeySurvivesOtherEdits()
{
    setObject(R"({" ":5,"a":1})");
    render(editor());
    QCOMPARE(cellIds(last), (QStringList{u"kvTable.Key_a.key"_s, u"kvTable.Key_a.value"_s,
                                         u"kvTable.Key.add.key"_s, u"kvTable.Key.add.value"_s}));
    tables().cellChanged(tableOf("kvTable.Key_a.value"), "kvTable.Key_a.value", "2");
    QCOMPARE(object(), uR"({" ":5,"a":"2"})"_s);
}

void tst_KeyValueTables::valueTypingWritesWithoutWaitingAndSubmitRebuilds()
{
    // A table owner whose value change completes later: typing does not wait for it, a submit
    // rebuilds only once it is done.
    setObject(R"({"a":1})");
    render(editor());
    const int table = tableOf("kvTable.Key_a.value");
    refreshes = 0;
    tables().cellChanged(table, "kvTable.Key_a.value", "12");
    // A keystroke in a keyValueEditor cell writes and rebuilds at once.
    QCOMPARE(object(), uR"({"a":"12"})"_s);
    QCOMPARE(refreshes, 1);
    // Uses the table number from the single render above, although the data has changed since.
    // Counting refreshes does not rebuild, so the table is still the current one.
    tables().cellSubmitted(table, "kvTable.Key_a.value", "123");
    QCOMPARE(object(), uR"({"a":"123"})"_s);
    // The editor's write asks for one build, the submit for another.
    QCOMPARE(refreshes, 3);
}

// The click id depends on whether the label contains "header", ignoring case; other labels count
// as body fields.
void tst_KeyValueTables::addRecordsStepsAndClearsTheAddCells_data()
{
    QTest::addColumn<QString>("keyLabel");
    QTest::addColumn<QString>("click");
    QTest::newRow("headers") << u"Request Headers"_s << u"core.button.click-add-header"_s;
    QTest::newRow("header in any case") << u"HEADER"_s << u"core.button.click-add-header"_s;
    QTest::newRow("key") << u"Key"_s << u"core.button.click-add-body"_s;
    QTest::newRow("field") << u"Field"_s << u"core.button.click-add-body"_s;
}

void tst_KeyValueTables::addRecordsStepsAndClearsTheAddCells()
{
    QFETCH(QString, keyLabel);
    QFETCH(QString, click);
    const std::string label = keyLabel.toStdString();
    setObject(R"({"a":1})");
    render(editor(label));
    const std::string addKey = "kvTable." + label + ".add.key";
    const std::string addValue = "kvTable." + label + ".add.value";
    // The add line reads its pair from the two text models, so both are filled before the submit.
    // Submitting the value cell then adds the pair just as the add button would.
    model(addKey).setText(u" x "_s);
    model(addValue).setText(u" 1 "_s);
    refreshes = 0;
    tables().cellSubmitted(tableOf(addValue), addValue, " 1 ");
    QCOMPARE(object(), uR"({"a":1,"x":" 1 "})"_s);
    QCOMPARE(modelText(addKey), QString());
    QCOMPARE(modelText(addValue), QString());
    QVERIFY(refreshes > 0);
    // The submit's own step, then the add row's three.
    QCOMPARE(steps.size(), std::size_t(4));
    QCOMPARE(steps[1].first, "setValue");
    // The recorded key is the trimmed one, "x", while the value keeps its spaces, matching what
    // was stored. Both cell steps carry notify false; the click that follows carries true.
    QCOMPARE(jsonText(steps[1].second),
             jsonText(Json{{"targetId", addKey}, {"value", "x"}, {"notify", false}}));
    QCOMPARE(jsonText(steps[2].second),
             jsonText(Json{{"targetId", addValue}, {"value", " 1 "}, {"notify", false}}));
    QCOMPARE(steps[3].first, "click");
    const std::string clickId = click.toStdString();
    QCOMPARE(jsonText(steps[3].second), jsonText(Json{{"targetId", clickId},
                                                      {"node",
                                                       {{"type", "iconButton"},
                                                        {"id", clickId},
                                                        {"targetId", clickId},
                                                        {"label", "Add " + label}}},
                                                      {"notify", true}}));
}

// A blank key stops the add before it writes, records or refreshes, and both typed texts stay in
// place so the user can correct the key.
void tst_KeyValueTables::blankAddChangesNothing()
{
    setObject(R"({"a":1})");
    render(editor());
    model("kvTable.Key.add.key").setText(u"  "_s);
    model("kvTable.Key.add.value").setText(u"v"_s);
    refreshes = 0;
    tables().addPressed(tableOf("kvTable.Key.add.key"));
    QCOMPARE(object(), uR"({"a":1})"_s);
    QVERIFY(steps.empty());
    QCOMPARE(refreshes, 0);
    QCOMPARE(modelText("kvTable.Key.add.key"), u"  "_s);
    QCOMPARE(modelText("kvTable.Key.add.value"), u"v"_s);
}

void tst_KeyValueTables::cellsFollowDataUntilTheUserPlacesACaret()
{
    setObject(R"({"a":"1","b":"x"})");
    render(editor());
    // The same cell ids are drawn again, so the text models from the first build are reused. With
    // no caret placed, the model takes the new value, going from "1" to "2".
    setObject(R"({"a":"2","b":"y"})");
    render(editor());
    QCOMPARE(modelText("kvTable.Key_a.value"), u"2"_s);
    // A caret placed by the user, and a text set by a command with the caret at its end, keep
    // the cell's text when the data changes.
    model("kvTable.Key_a.value").setSelection(0, 0, nullptr);
    model("kvTable.Key_b.value").setText(u"typed"_s);
    setObject(R"({"a":"3","b":"z"})");
    render(editor());
    QCOMPARE(modelText("kvTable.Key_a.value"), u"2"_s);
    QCOMPARE(modelText("kvTable.Key_b.value"), u"typed"_s);
    // The add cells empty again when nobody works in them.
    QVERIFY(!model("kvTable.Key.add.key").selectionValid());
}

void tst_KeyValueTables::editorOnTheRequestBodyWritesText()
{
    // The body field belongs to the active request, so one has to exist before the layout can bind
    // to it.
    appState->createRequest();
    appState->updateActiveRequestField("body", R"({"a": 1})");
    render(Json{{"type", "keyValueEditor"}, {"bind", "activeRequest.body"}, {"keyLabel", "Field"}});
    tables().cellChanged(tableOf("kvTable.Field_a.value"), "kvTable.Field_a.value", "2");
    // This bind holds text, not an object, so the edit is written back as JSON indented by two
    // spaces. The typed 2 is stored as a string here too.
    QCOMPARE(QString::fromStdString(appState->activeRequest->body), u"{\n  \"a\": \"2\"\n}"_s);
}

// Neither call alters the object: typing in a key cell writes nothing, and submitting "a" keeps
// the same name. Both are still recorded, with notify false for typing and true for the submit.
void tst_KeyValueTables::stepsOfTypedCells()
{
    setObject(R"({"a":1})");
    render(editor());
    const int table = tableOf("kvTable.Key_a.key");
    tables().cellChanged(table, "kvTable.Key_a.key", "ab");
    tables().cellSubmitted(table, "kvTable.Key_a.key", "a");
    QCOMPARE(steps.size(), std::size_t(2));
    const Json node = tables().table(table)->cells.at("kvTable.Key_a.key").node;
    QCOMPARE(jsonText(steps[0].second),
             jsonText(Json{{"node", node}, {"value", "ab"}, {"notify", false}}));
    QCOMPARE(jsonText(steps[1].second),
             jsonText(Json{{"node", node}, {"value", "a"}, {"notify", true}}));
}

void tst_KeyValueTables::tablesOfALaterBuildReplaceEarlierOnes()
{
    // Two editors with the same heading share cell ids; each cell still reaches its own table.
    appState->pluginData["p"] = Json{{"obj", {{"a", 1}}}, {"other", {{"b", 2}}}};
    const Json layout{{"type", "column"},
                      {"id", "root"},
                      {"children", Json::array({editor(),
                                                {{"type", "keyValueEditor"},
                                                 {"id", "second"},
                                                 {"bind", "pluginData.p.other"}}})}};
    render(layout);
    // The second editor sets no keyLabel, and its ids still start with "kvTable.Key", so both add
    // lines share their ids. Looking up a data cell that only the second table draws avoids the
    // ambiguity. Numbers follow drawing order from 0, hence 1.
    const int second = tableOf("kvTable.Key_b.value");
    QCOMPARE(second, 1);
    tables().cellChanged(second, "kvTable.Key_b.value", "3");
    QCOMPARE(jsonText(appState->pluginData["p"]["other"]), uR"({"b":"3"})"_s);
    // Both objects live in the same "p" entry, so a write to one must leave its neighbour as it
    // was.
    QCOMPARE(object(), uR"({"a":1})"_s);
    // A build with a single editor leaves only table 0, so a number kept from the earlier build
    // now finds nothing. Callers must handle a null table.
    render(editor());
    QVERIFY(!tables().table(1));
}

// Runs the tests with a core application only, so no display is needed. The moc include after it
// is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_KeyValueTables)
#include "tst_key_value_tables.moc"
