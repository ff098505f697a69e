#include "actions/ActionRuntime.h"
#include "plugins/PluginManager.h"
#include "requestviews/RequestEditorEdits.h"
#include "requestviews/RequestEditors.h"
#include "runtime/KeyValueTables.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/ViewKindProps.h"
#include "support/ComposedRenderer.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

template <typename T> QCoro::Task<T> ready(T value)
{
    co_return value;
}

void collect(const ViewNode &view, const std::function<bool(const ViewNode &)> &test,
             std::vector<const ViewNode *> &found)
{
    if (test(view))
        found.push_back(&view);
    for (const ViewNode &child : view.children)
        collect(child, test, found);
}

const Json editorsLayout =
    Json{{"type", "column"},
         {"id", "root"},
         {"children", {{{"type", "bodyEditor"}}, {{"type", "headersEditor"}}}}};

QString headersText(const HeaderMap &headers)
{
    return jsonText(headersJson(headers));
}

} // namespace

// The body and headers editors without widgets: their table callbacks, their dialogs (scripted)
// and what they register.
class tst_RequestEditors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void readBodyMap_data();
    void readBodyMap();
    void plainValueText_data();
    void plainValueText();
    void renames_data();
    void renames();
    void headersFromJson_data();
    void headersFromJson();

    void bodyTableEdits_data();
    void bodyTableEdits();
    void failedSaveKeepsTheBodyAndSaysSo();
    void headerTableEdits_data();
    void headerTableEdits();
    void jsonDialogs_data();
    void jsonDialogs();
    void addDialogs_data();
    void addDialogs();
    void registeredPieces();
    void noRequestSelected();
    void requestTabSwitchLetsCellsFollowTheRequest();
    void addRowDraftsStayWithTheirRequest();
    void valueTypedKeyByKeyKeepsItsKind();

private:
    std::unique_ptr<CountingAppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    std::vector<std::string> messages;
    std::vector<std::string> dialogTitles;
    std::optional<KeyValueText> keyValueAnswer;
    std::optional<std::string> jsonAnswer;
    std::string jsonShown;
    ViewNode last;

    ApiRequestPtr request() const { return appState->activeRequest; }
    const ViewNode &render()
    {
        last = renderer->build(editorsLayout);
        return last;
    }
    int tableOf(const std::string &cellId) const
    {
        std::vector<const ViewNode *> cells;
        collect(
            last,
            [&](const ViewNode &view) {
                return view.kind == "kvCell" && view.props.as<KeyValueCellProps>().cellId == cellId;
            },
            cells);
        return cells.empty() ? -1 : cells.front()->props.as<KeyValueCellProps>().table;
    }
    // One edit through the drawn table: "add key value", "change key value", "rename old new",
    // "delete key".
    void edit(const std::string &label, const QString &step)
    {
        const QStringList words = step.split(u'|');
        const std::string kind = words.value(0).toStdString();
        const std::string a = words.value(1).toStdString();
        const std::string b = words.value(2).toStdString();
        KeyValueTables &tables = renderer->keyValueTables();
        const std::string slug = keyValueSlug(label, a);
        if (kind == "add") {
            const std::string addKey = "kvTable." + label + ".add.key";
            renderer->textModels().modelFor(addKey).setText(QString::fromStdString(a));
            renderer->textModels()
                .modelFor("kvTable." + label + ".add.value")
                .setText(QString::fromStdString(b));
            tables.addPressed(tableOf(addKey));
        } else if (kind == "change") {
            const std::string cell = "kvTable." + slug + ".value";
            tables.cellChanged(tableOf(cell), cell, b);
        } else if (kind == "rename") {
            const std::string cell = "kvTable." + slug + ".key";
            tables.cellSubmitted(tableOf(cell), cell, b);
        } else if (kind == "delete") {
            tables.deletePressed(tableOf("kvTable." + slug + ".key"), a);
        } else {
            QFAIL(qPrintable(u"unknown step "_s + step));
        }
    }
};

void tst_RequestEditors::init()
{
    appState = std::make_unique<CountingAppState>();
    appState->createRequest();
    appState->activeRequest->headers = HeaderMap();
    appState->activeRequest->body = SharedText();
    appState->events.clear();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    messages.clear();
    dialogTitles.clear();
    keyValueAnswer.reset();
    jsonAnswer.reset();
    renderer->composition.actions.ports.showTransientMessage =
        [this](std::string text, std::chrono::milliseconds) { messages.push_back(text); };
    RequestEditorDialogs &dialogs = renderer->composition.requestViews.editors.dialogs;
    dialogs.askKeyValue = [this](KeyValueDialogRequest asked) {
        dialogTitles.push_back(asked.title + " (" + asked.keyLabel + ", " + asked.valueLabel + ")");
        return ready(keyValueAnswer);
    };
    dialogs.editJsonText = [this](JsonTextDialogRequest asked) {
        dialogTitles.push_back(asked.title + " (" + asked.label + ", " + asked.hint + ")");
        jsonShown = asked.text;
        return ready(jsonAnswer);
    };
}

void tst_RequestEditors::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_RequestEditors::readBodyMap_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected"); // "!" and the failure text: the read fails
    QTest::newRow("empty") << u""_s << u"{}"_s;
    QTest::newRow("blank") << u" \n\t"_s << u"{}"_s;
    QTest::newRow("object keeps order")
        << uR"({"b":1,"a":{"x":[1]}})"_s << uR"({"b":1,"a":{"x":[1]}})"_s;
    QTest::newRow("array") << u"[1]"_s << u"!Exception: Body JSON must be an object"_s;
    QTest::newRow("text") << uR"("x")"_s << u"!Exception: Body JSON must be an object"_s;
    QTest::newRow("not JSON") << u"{a"_s << u"!"_s;
}

void tst_RequestEditors::readBodyMap()
{
    QFETCH(QString, body);
    QFETCH(QString, expected);
    try {
        const Json map = ostrevan::readBodyMap(body.toStdString());
        QCOMPARE(jsonText(map), expected);
    } catch (const std::exception &error) {
        QVERIFY2(expected.startsWith(u'!'), error.what());
        if (expected.size() > 1)
            QCOMPARE(QString::fromStdString(failureText(error)), expected.mid(1));
    }
}

void tst_RequestEditors::plainValueText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("text") << R"("a \"b\"")"_ba << uR"(a "b")"_s;
    QTest::newRow("integer") << "6"_ba << u"6"_s;
    QTest::newRow("decimal") << "2.5"_ba << u"2.5"_s;
    QTest::newRow("boolean") << "true"_ba << u"true"_s;
    QTest::newRow("null") << "null"_ba << u""_s;
    QTest::newRow("nested") << R"({"a":1,"b":["x",null,{"c":false}]})"_ba
                            << u"{a: 1, b: [x, null, {c: false}]}"_s;
}

void tst_RequestEditors::plainValueText()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(ostrevan::plainValueText(json(value))), shown);
}

void tst_RequestEditors::renames_data()
{
    QTest::addColumn<QByteArray>("map");
    QTest::addColumn<QString>("oldKey");
    QTest::addColumn<QString>("newKey");
    QTest::addColumn<QString>("renamed");
    QTest::newRow("keeps its place")
        << R"({"a":1,"b":2,"c":3})"_ba << u"b"_s << u"x"_s << uR"({"a":1,"x":2,"c":3})"_s;
    QTest::newRow("onto an earlier field")
        << R"({"a":1,"b":2,"c":3})"_ba << u"c"_s << u"a"_s << uR"({"a":3,"b":2})"_s;
    QTest::newRow("onto a later field")
        << R"({"a":1,"b":2,"c":3})"_ba << u"a"_s << u"c"_s << uR"({"c":3,"b":2})"_s;
    QTest::newRow("absent key") << R"({"a":1})"_ba << u"z"_s << u"y"_s << uR"({"a":1})"_s;
}

void tst_RequestEditors::renames()
{
    QFETCH(QByteArray, map);
    QFETCH(QString, oldKey);
    QFETCH(QString, newKey);
    QFETCH(QString, renamed);
    QCOMPARE(jsonText(renamedField(json(map), oldKey.toStdString(), newKey.toStdString())),
             renamed);
    // Headers merge the same way.
    HeaderMap headers;
    const Json source = json(map);
    for (const auto &[key, value] : source.items())
        headers.set(key, dumpJson(value));
    const HeaderMap renamedHeaders =
        renamedHeader(headers, oldKey.toStdString(), newKey.toStdString());
    Json expected = json(renamed.toUtf8());
    for (auto &[key, value] : expected.items())
        value = dumpJson(value);
    QCOMPARE(headersText(renamedHeaders), jsonText(expected));
}

void tst_RequestEditors::headersFromJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("headers"); // "!" and the failure text: the read fails
    QTest::newRow("numbers and null")
        << uR"({"X-Count":3,"X-None":null})"_s << uR"({"X-Count":"3","X-None":""})"_s;
    QTest::newRow("texts, flags and maps") << uR"({"A":"b","B":false,"C":{"d":[1]}})"_s
                                           << uR"({"A":"b","B":"false","C":"{d: [1]}"})"_s;
    QTest::newRow("list") << u"[]"_s << u"!Exception: Headers JSON must be an object"_s;
    QTest::newRow("empty text") << u""_s << u"!"_s;
}

void tst_RequestEditors::headersFromJson()
{
    QFETCH(QString, text);
    QFETCH(QString, headers);
    try {
        QCOMPARE(headersText(headersFromJsonText(text.toStdString())), headers);
    } catch (const std::exception &error) {
        QVERIFY2(headers.startsWith(u'!'), error.what());
        if (headers.size() > 1)
            QCOMPARE(QString::fromStdString(failureText(error)), headers.mid(1));
    }
}

void tst_RequestEditors::bodyTableEdits_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("expected"); // the body afterwards
    QTest::addColumn<int>("saves");
    QTest::addColumn<QString>("message");
    QTest::newRow("add to an empty body")
        << u""_s << u"add|a|1"_s << u"{\n  \"a\": \"1\"\n}"_s << 1 << u""_s;
    QTest::newRow("add trims the key") << uR"({"x":1})"_s << u"add| b |v"_s
                                       << u"{\n  \"x\": 1,\n  \"b\": \"v\"\n}"_s << 1 << u""_s;
    // An edited value keeps the kind of the value it replaces when the text reads as one.
    QTest::newRow("a number edited stays a number")
        << uR"({"n":85})"_s << u"change|n|86"_s << u"{\n  \"n\": 86\n}"_s << 1 << u""_s;
    QTest::newRow("a number edited to a fraction")
        << uR"({"n":5})"_s << u"change|n|-2.5"_s << u"{\n  \"n\": -2.5\n}"_s << 1 << u""_s;
    QTest::newRow("a number edited to words becomes text")
        << uR"({"n":5})"_s << u"change|n|6 kg"_s << u"{\n  \"n\": \"6 kg\"\n}"_s << 1
        << u""_s;
    QTest::newRow("a boolean stays a boolean")
        << uR"({"b":true})"_s << u"change|b|false"_s << u"{\n  \"b\": false\n}"_s << 1 << u""_s;
    QTest::newRow("a boolean edited to a number becomes text")
        << uR"({"b":true})"_s << u"change|b|1"_s << u"{\n  \"b\": \"1\"\n}"_s << 1 << u""_s;
    QTest::newRow("null left empty stays null")
        << uR"({"z":null})"_s << u"change|z|"_s << u"{\n  \"z\": null\n}"_s << 1 << u""_s;
    QTest::newRow("null edited to a word becomes text")
        << uR"({"z":null})"_s << u"change|z|none"_s << u"{\n  \"z\": \"none\"\n}"_s << 1
        << u""_s;
    QTest::newRow("a text that looks like a number stays text")
        << uR"({"t":"5"})"_s << u"change|t|6"_s << u"{\n  \"t\": \"6\"\n}"_s << 1 << u""_s;
    QTest::newRow("a list edited to a list")
        << uR"({"l":[1]})"_s << u"change|l|[1,2]"_s << u"{\n  \"l\": [\n    1,\n    2\n  ]\n}"_s
        << 1 << u""_s;
    QTest::newRow("rename keeps the place")
        << uR"({"a":1,"b":2,"c":3})"_s << u"rename|b|x"_s
        << u"{\n  \"a\": 1,\n  \"x\": 2,\n  \"c\": 3\n}"_s << 1 << u""_s;
    QTest::newRow("rename onto an existing key merges")
        << uR"({"a":1,"b":2})"_s << u"rename|b|a"_s << u"{\n  \"a\": 2\n}"_s << 1 << u""_s;
    QTest::newRow("rename to blanks changes nothing")
        << uR"({"a":1})"_s << u"rename|a|  "_s << uR"({"a":1})"_s << 0 << u""_s;
    QTest::newRow("rename to the same name changes nothing")
        << uR"({"a":1})"_s << u"rename|a| a "_s << uR"({"a":1})"_s << 0 << u""_s;
    QTest::newRow("delete") << uR"({"a":1,"b":2})"_s << u"delete|a"_s << u"{\n  \"b\": 2\n}"_s << 1
                            << u""_s;
    QTest::newRow("an unreadable body stays as it was")
        << u"[1, 2]"_s << u"add|a|1"_s << u"[1, 2]"_s << 0
        << u"Cannot update body field: Exception: Body JSON must be an object"_s;
}

void tst_RequestEditors::bodyTableEdits()
{
    QFETCH(QString, body);
    QFETCH(QString, step);
    QFETCH(QString, expected);
    QFETCH(int, saves);
    QFETCH(QString, message);
    request()->body = body.toStdString();
    render();
    edit("Field", step);
    QCOMPARE(QString::fromStdString(request()->body), expected);
    QCOMPARE(appState->saves(), saves);
    QCOMPARE(messages.empty() ? QString() : QString::fromStdString(messages.front()), message);
    if (saves > 0) {
        QCOMPARE(headersText(request()->headers), uR"({"Content-Type":"application/json"})"_s);
        // The save is waited for before the listeners hear of the change.
        QCOMPARE(appState->events, (QStringList{u"save"_s, u"save done"_s, u"notify"_s}));
    } else {
        QVERIFY(request()->headers.empty());
        QCOMPARE(appState->notifications(), 0);
    }
}

void tst_RequestEditors::failedSaveKeepsTheBodyAndSaysSo()
{
    request()->body = R"({"a":"x"})";
    request()->headers.set("content-type", "text/plain");
    render();
    appState->failNextSave = true;
    edit("Field", u"change|a|xy"_s);
    QCOMPARE(QString::fromStdString(request()->body), u"{\n  \"a\": \"xy\"\n}"_s);
    // A header of another letter case stays beside the one the editor sets.
    QCOMPARE(headersText(request()->headers),
             uR"({"content-type":"text/plain","Content-Type":"application/json"})"_s);
    QCOMPARE(messages,
             (std::vector<std::string>{"Cannot update body field: Exception: save failed"}));
    QCOMPARE(appState->notifications(), 0);
    // Once the renderer is gone, nothing is said.
    messages.clear();
    renderer->dispose();
    appState->failNextSave = true;
    auto again = renderer->composition.requestViews.editors.updateBodyField(request(), "a", "z");
    QVERIFY(messages.empty());
}

void tst_RequestEditors::headerTableEdits_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("headers");
    QTest::newRow("add") << u"add| X-New |1"_s << uR"({"A":"1","B":"2","X-New":"1"})"_s;
    QTest::newRow("change") << u"change|B|3"_s << uR"({"A":"1","B":"3"})"_s;
    QTest::newRow("rename keeps the place") << u"rename|A|Z"_s << uR"({"Z":"1","B":"2"})"_s;
    QTest::newRow("rename onto an existing header merges") << u"rename|B|A"_s << uR"({"A":"2"})"_s;
    QTest::newRow("delete") << u"delete|A"_s << uR"({"B":"2"})"_s;
}

void tst_RequestEditors::headerTableEdits()
{
    QFETCH(QString, step);
    QFETCH(QString, headers);
    request()->headers = HeaderMap{{"A", "1"}, {"B", "2"}};
    render();
    edit("Header", step);
    QCOMPARE(headersText(request()->headers), headers);
    QCOMPARE(appState->saves(), 1);
    QCOMPARE(appState->notifications(), 1);
    QVERIFY(request()->body.empty());
}

void tst_RequestEditors::jsonDialogs_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("answer"); // null: "Cancel"
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<QString>("message");
    const QString body = uR"({"k":1})"_s;
    const QString headers = uR"({"A":"1"})"_s;
    QTest::newRow("body object") << u"body.json"_s << uR"({"t":"Hello","n":[1]})"_s
                                 << u"{\n  \"t\": \"Hello\",\n  \"n\": [\n    1\n  ]\n}"_s
                                 << uR"({"A":"1","Content-Type":"application/json"})"_s << u""_s;
    QTest::newRow("body array") << u"body.json"_s << u"[1]"_s << body << headers
                                << u"Invalid body JSON: Exception: Body JSON must be an object"_s;
    QTest::newRow("body empty text")
        << u"body.json"_s << u""_s << body << headers << u"Invalid body JSON: "_s;
    QTest::newRow("body cancelled") << u"body.json"_s << QString() << body << headers << u""_s;
    QTest::newRow("headers numbers and null")
        << u"headers.json"_s << uR"({"X-Count":3,"X-None":null})"_s << body
        << uR"({"X-Count":"3","X-None":""})"_s << u""_s;
    QTest::newRow("headers list")
        << u"headers.json"_s << u"[]"_s << body << headers
        << u"Invalid headers JSON: Exception: Headers JSON must be an object"_s;
    QTest::newRow("headers not JSON")
        << u"headers.json"_s << u"{x"_s << body << headers << u"Invalid headers JSON: "_s;
}

void tst_RequestEditors::jsonDialogs()
{
    QFETCH(QString, action);
    QFETCH(QString, answer);
    QFETCH(QString, body);
    QFETCH(QString, headers);
    QFETCH(QString, message);
    request()->body = R"({"k":1})";
    request()->headers = HeaderMap{{"A", "1"}};
    render();
    if (!answer.isNull())
        jsonAnswer = answer.toStdString();
    renderer->composition.requestViews.editors.buttonPressed(action.toStdString());
    const bool isBody = action == u"body.json"_s;
    QCOMPARE(
        dialogTitles,
        (std::vector<std::string>{
            isBody
                ? R"(Edit Body JSON (Body JSON, { "title": "Hello" }))"
                : R"(Edit Headers JSON (Headers JSON, { "Content-Type": "application/json" }))"}));
    // The dialog starts from the request's text as it is.
    QCOMPARE(QString::fromStdString(jsonShown),
             isBody ? uR"({"k":1})"_s : u"{\n  \"A\": \"1\"\n}"_s);
    QCOMPARE(QString::fromStdString(request()->body), body);
    QCOMPARE(headersText(request()->headers), headers);
    if (message.isEmpty()) {
        QVERIFY(messages.empty());
    } else {
        QCOMPARE(messages.size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(messages.front()).startsWith(message),
                 messages.front().c_str());
        QCOMPARE(appState->saves(), 0);
    }
}

void tst_RequestEditors::addDialogs_data()
{
    QTest::addColumn<QString>("opener"); // a card's button, or the core target
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // null: "Cancel"
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("dialog");
    const QString bodyDialog = u"Add Body Field (Key, Value)"_s;
    const QString cardDialog = u"Add Header (Key, Value)"_s;
    const QString coreDialog = u"Add Header (Header name, Header value)"_s;
    const QStringList saved{u"save"_s, u"save done"_s, u"notify"_s};
    QTest::newRow("body field") << u"body.add"_s << u" a "_s << u" 1"_s
                                << u"{\n  \"a\": \" 1\"\n}"_s
                                << uR"({"Content-Type":"application/json"})"_s << saved
                                << bodyDialog;
    QTest::newRow("body field without key")
        << u"body.add"_s << u"  "_s << u"1"_s << u""_s << u"{}"_s << QStringList() << bodyDialog;
    QTest::newRow("body field cancelled")
        << u"body.add"_s << u"a"_s << QString() << u""_s << u"{}"_s << QStringList() << bodyDialog;
    // AppState::addHeader starts its save and notifies.
    QTest::newRow("card header of blanks")
        << u"headers.add"_s << u"  "_s << u"v"_s << u""_s << uR"({"  ":"v"})"_s
        << QStringList{u"save"_s, u"save done"_s, u"notify"_s} << cardDialog;
    QTest::newRow("card header without key")
        << u"headers.add"_s << u""_s << u"v"_s << u""_s << u"{}"_s << QStringList() << cardDialog;
    QTest::newRow("core header of blanks")
        << u"core"_s << u"  "_s << u"v"_s << u""_s << u"{}"_s << QStringList() << coreDialog;
    // Notified at once and saved shortly after, so the header reaches the state file.
    QTest::newRow("core header trimmed")
        << u"core"_s << u" X-A "_s << u" v "_s << u""_s << uR"({"X-A":"v"})"_s
        << QStringList{u"notify"_s, u"schedule 120"_s} << coreDialog;
    QTest::newRow("core header cancelled")
        << u"core"_s << u"X"_s << QString() << u""_s << u"{}"_s << QStringList() << coreDialog;
}

void tst_RequestEditors::addDialogs()
{
    QFETCH(QString, opener);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, body);
    QFETCH(QString, headers);
    QFETCH(QStringList, events);
    QFETCH(QString, dialog);
    render();
    if (!value.isNull())
        keyValueAnswer = KeyValueText{key.toStdString(), value.toStdString()};
    if (opener == u"core"_s) {
        // No pending entry in plugin data: the trigger opens the dialog.
        auto trigger = renderer->composition.actions.triggering.triggerCoreUiTarget("core.headers.addButton");
        QVERIFY(trigger.isReady());
    } else {
        renderer->composition.requestViews.editors.buttonPressed(opener.toStdString());
    }
    QCOMPARE(dialogTitles, std::vector<std::string>{dialog.toStdString()});
    QCOMPARE(QString::fromStdString(request()->body), body);
    QCOMPARE(headersText(request()->headers), headers);
    QCOMPARE(appState->events, events);
    QVERIFY(messages.empty());
}

void tst_RequestEditors::registeredPieces()
{
    request()->body = R"({"a":1})";
    request()->headers = HeaderMap{{"H", "v"}};
    renderer->setRuntimeNodeOverrides("bodyEditor.title", Json{{"text", "Payload"}});
    render();
    const Json &records = UiTargetRegistry::shared().records();
    // The cards' own ids keep the places of the core targets of the same ids.
    QStringList ids;
    for (const auto &[id, record] : records.items()) {
        if (QString::fromStdString(id).contains(u"Editor."_s))
            ids << QString::fromStdString(id);
    }
    QCOMPARE(ids, (QStringList{u"bodyEditor.title"_s, u"bodyEditor.jsonButton"_s,
                               u"bodyEditor.addButton"_s, u"headersEditor.title"_s,
                               u"headersEditor.jsonButton"_s, u"headersEditor.addButton"_s}));
    const auto field = [&](const char *id, const char *key) {
        return QString::fromStdString(lenientText(records.at(id), key));
    };
    QCOMPARE(field("bodyEditor", "type"), u"bodyEditor"_s);
    QCOMPARE(field("bodyEditor", "label"), u"Body"_s);
    QCOMPARE(field("bodyEditor", "value"), uR"({"a":1})"_s);
    QCOMPARE(field("headersEditor", "value"), u"{\n  \"H\": \"v\"\n}"_s);
    QCOMPARE(field("bodyEditor.jsonButton", "label"), u"Body JSON"_s);
    QCOMPARE(field("headersEditor.addButton", "label"), u"Add Header"_s);
    QVERIFY(records.contains("kvTable.Field_a.value"));
    QVERIFY(records.contains("kvTable.Header_H.key"));

    // The title shows the override; a hidden add button draws nothing and is not registered.
    std::vector<const ViewNode *> texts;
    collect(
        last, [](const ViewNode &view) { return view.kind == "text"; }, texts);
    QVERIFY(std::any_of(texts.begin(), texts.end(), [](const ViewNode *view) {
        return view->props.as<TextProps>().text == "Payload";
    }));
    renderer->runtimeUi().setHidden("headersEditor.addButton", true);
    render();
    QVERIFY(!UiTargetRegistry::shared().records().contains("headersEditor.addButton"));
    std::vector<const ViewNode *> buttons;
    collect(
        last, [](const ViewNode &view) { return view.kind == "editorButton"; }, buttons);
    QCOMPARE(buttons.size(), std::size_t(3));
}

void tst_RequestEditors::noRequestSelected()
{
    appState->activeRequest.reset();
    render();
    std::vector<const ViewNode *> texts;
    collect(
        last,
        [](const ViewNode &view) {
            return view.kind == "text" && view.props.as<TextProps>().text == "No request selected";
        },
        texts);
    QCOMPARE(texts.size(), std::size_t(2));
    const Json &records = UiTargetRegistry::shared().records();
    QVERIFY(!records.contains("bodyEditor.title"));
    QVERIFY(!records.contains("headersEditor.addButton"));
    // The buttons of an earlier build have no request to work on now.
    renderer->composition.requestViews.editors.buttonPressed("body.json");
    QVERIFY(dialogTitles.empty());
}

void tst_RequestEditors::requestTabSwitchLetsCellsFollowTheRequest()
{
    request()->body = R"({"a":"old"})";
    render();
    TextModel &cell = renderer->textModels().modelFor("kvTable.Field_a.value");
    // The user works in the cell: it keeps what they typed over builds.
    cell.userEdited(u"typed"_s, 5, 5, 5, nullptr);
    request()->body = R"({"a":"other tab"})";
    render();
    QCOMPARE(renderer->textModels().find("kvTable.Field_a.value")->text(), u"typed"_s);
    renderer->raiseRequestTabsRevision();
    QCOMPARE(renderer->requestTabsRevision(), 1);
    render();
    QCOMPARE(renderer->textModels().find("kvTable.Field_a.value")->text(), u"other tab"_s);
}

void tst_RequestEditors::addRowDraftsStayWithTheirRequest()
{
    const ApiRequestPtr first = request();
    first->id = "first";
    first->headers = HeaderMap{{"H", "first value"}};
    appState->createRequest();
    const ApiRequestPtr second = request();
    second->id = "second";
    second->headers = HeaderMap{{"H", "second value"}};
    appState->selectRequest("first");
    render();
    TextModels &models = renderer->textModels();
    // Typed, not added: neither + nor Enter.
    models.modelFor("kvTable.Header.add.key").userEdited(u"X-Token"_s, 7, 7, 7, nullptr);
    models.modelFor("kvTable.Header.add.value").userEdited(u"abc"_s, 3, 3, 3, nullptr);
    models.modelFor("kvTable.Field.add.key").userEdited(u"f"_s, 1, 1, 1, nullptr);
    models.modelFor("kvTable.Header_H.value").userEdited(u"typed"_s, 5, 5, 5, nullptr);
    const auto text = [&](const char *id) {
        const TextModel *model = models.find(id);
        return model ? model->text() : QString();
    };

    // Another request selected in the tree: its rows are empty and its cells show its own data.
    appState->selectRequest("second");
    render();
    QCOMPARE(text("kvTable.Header.add.key"), QString());
    QCOMPARE(text("kvTable.Header.add.value"), QString());
    QCOMPARE(text("kvTable.Field.add.key"), QString());
    QCOMPARE(text("kvTable.Header_H.value"), u"second value"_s);
    // Enter in its empty add row adds nothing to it.
    renderer->keyValueTables().addPressed(tableOf("kvTable.Header.add.key"));
    QCOMPARE(headersText(second->headers), uR"({"H":"second value"})"_s);
    QCOMPARE(headersText(first->headers), uR"({"H":"first value"})"_s);

    // Back on the first request the draft is there again, and adding it adds it there.
    appState->selectRequest("first");
    render();
    QCOMPARE(text("kvTable.Header.add.key"), u"X-Token"_s);
    QCOMPARE(text("kvTable.Header.add.value"), u"abc"_s);
    QCOMPARE(text("kvTable.Field.add.key"), u"f"_s);
    QCOMPARE(text("kvTable.Header_H.value"), u"first value"_s);
    // It stays over further builds of the same request.
    render();
    QCOMPARE(text("kvTable.Header.add.key"), u"X-Token"_s);
    renderer->keyValueTables().addPressed(tableOf("kvTable.Header.add.key"));
    QCOMPARE(headersText(first->headers), uR"({"H":"first value","X-Token":"abc"})"_s);
    QCOMPARE(headersText(second->headers), uR"({"H":"second value"})"_s);
}

void tst_RequestEditors::valueTypedKeyByKeyKeepsItsKind()
{
    request()->body = R"({"n":85,"b":false})";
    render();
    // Every keystroke reaches the body: erasing 85 passes through an empty text.
    for (const QString &typed : {u"8"_s, u""_s, u"8"_s, u"86"_s})
        edit("Field", u"change|n|"_s + typed);
    for (const QString &typed : {u"t"_s, u"tr"_s, u"tru"_s, u"true"_s})
        edit("Field", u"change|b|"_s + typed);
    QCOMPARE(jsonText(parseJson(request()->body)), uR"({"n":86,"b":true})"_s);
    // A field added from the add row is text, as typed.
    edit("Field", u"add|c|3"_s);
    QCOMPARE(jsonText(parseJson(request()->body)), uR"({"n":86,"b":true,"c":"3"})"_s);
}

QTEST_GUILESS_MAIN(tst_RequestEditors)
#include "tst_request_editors.moc"
