#include "actions/PluginDataEditor.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(std::vector<ostrevan::PluginDataRow>)

namespace {

QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &error) {
        return QString::fromStdString(failureText(error));
    }
    return {};
}

QString rowsText(const std::vector<PluginDataRow> &rows)
{
    QStringList parts;
    for (const PluginDataRow &row : rows)
        parts << QString::fromStdString(row.key + "=" + row.value);
    return parts.join(u'|');
}

} // namespace

// The working state of the plugin data editor: reading the action, the rows, the variables they
// build, and the raw JSON view.
class tst_PluginDataEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opening_data();
    void opening();
    void openingFails_data();
    void openingFails();
    void variablesFromRows_data();
    void variablesFromRows();
    void rowEdits();
    void rawJson();
    void rawJsonApply_data();
    void rawJsonApply();
};

void tst_PluginDataEditor::opening_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("no value: no rows, only empty variables saved")
        << R"({"key":"env"})"_ba << u"env"_s << u"Edit Environment"_s << QString()
        << R"({"variables":{}})"_ba;
    QTest::newRow("null value counts as empty")
        << R"({"key":"env","value":null})"_ba << u"env"_s << u"Edit Environment"_s << QString()
        << R"({"variables":{}})"_ba;
    QTest::newRow("named entry with variables of other kinds")
        << R"({"key":7,"value":{"name":"Staging","variables":{"host":"a","port":8080,"on":true,"none":null,"list":[1]},"other":1}})"_ba
        << u"7"_s << u"Edit Staging"_s << u"host=a|port=8080|on=true|none=|list=[1]"_s
        << R"({"name":"Staging","variables":{"host":"a","port":"8080","on":"true","none":"","list":"[1]"},"other":1})"_ba;
    QTest::newRow("null variables count as empty")
        << R"({"key":"k","value":{"name":null,"variables":null}})"_ba << u"k"_s
        << u"Edit Environment"_s << QString() << R"({"name":null,"variables":{}})"_ba;
}

void tst_PluginDataEditor::opening()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(QString, rows);
    QFETCH(QByteArray, saved);
    const PluginDataEditor editor = PluginDataEditor::fromAction(json(action));
    QCOMPARE(QString::fromStdString(editor.key()), key);
    QCOMPARE(QString::fromStdString(editor.title()), title);
    QCOMPARE(rowsText(editor.rows()), rows);
    QCOMPARE(jsonText(editor.savedEntry()), jsonText(json(saved)));
}

void tst_PluginDataEditor::openingFails_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("error");
    QTest::newRow("no key") << R"({"value":{}})"_ba
                            << u"Exception: editPluginData requires a key"_s;
    QTest::newRow("null key") << R"({"key":null})"_ba
                              << u"Exception: editPluginData requires a key"_s;
    QTest::newRow("blank key") << R"({"key":"  "})"_ba
                               << u"Exception: editPluginData requires a key"_s;
    QTest::newRow("value is a list")
        << R"({"key":"k","value":[1]})"_ba
        << u"Exception: The editPluginData value must be an object, not list"_s;
    QTest::newRow("variables are text")
        << R"({"key":"k","value":{"variables":"a=1"}})"_ba
        << u"Exception: The editPluginData variables must be an object, not text"_s;
}

void tst_PluginDataEditor::openingFails()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, error);
    QCOMPARE(failureOf([&] { PluginDataEditor::fromAction(json(action)); }), error);
}

void tst_PluginDataEditor::variablesFromRows_data()
{
    QTest::addColumn<std::vector<PluginDataRow>>("rows");
    QTest::addColumn<QByteArray>("variables");

    QTest::newRow("keys trimmed, values as typed")
        << std::vector<PluginDataRow>{{" host ", " a "}, {"port", "8080"}}
        << R"({"host":" a ","port":"8080"})"_ba;
    QTest::newRow("blank keys skipped")
        << std::vector<PluginDataRow>{{"", "1"}, {"   ", "2"}, {"a", ""}} << R"({"a":""})"_ba;
    QTest::newRow("later duplicate wins at the first's place")
        << std::vector<PluginDataRow>{{"x", "1"}, {"y", "y"}, {" x ", "2"}}
        << R"({"x":"2","y":"y"})"_ba;
    QTest::newRow("no rows") << std::vector<PluginDataRow>{} << "{}"_ba;
}

void tst_PluginDataEditor::variablesFromRows()
{
    QFETCH(std::vector<PluginDataRow>, rows);
    QFETCH(QByteArray, variables);
    PluginDataEditor editor = PluginDataEditor::fromAction(json(R"({"key":"k"})"));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        editor.addRow();
        editor.setRowKey(index, rows[index].key);
        editor.setRowValue(index, rows[index].value);
    }
    QCOMPARE(jsonText(editor.variablesFromRows()), jsonText(json(variables)));
    // The raw JSON view shows the same variables.
    QCOMPARE(jsonText(json(QByteArray::fromStdString(editor.rawJson()))["variables"]),
             jsonText(json(variables)));
}

void tst_PluginDataEditor::rowEdits()
{
    PluginDataEditor editor = PluginDataEditor::fromAction(
        json(R"({"key":"k","value":{"variables":{"a":"1","b":"2","c":"3"}}})"));
    editor.removeRow(1);
    QCOMPARE(rowsText(editor.rows()), u"a=1|c=3"_s);
    editor.addRow();
    QCOMPARE(rowsText(editor.rows()), u"a=1|c=3|="_s);
    // Out of range: nothing happens.
    editor.removeRow(9);
    editor.setRowKey(9, "z");
    QCOMPARE(editor.rows().size(), std::size_t(3));
    editor.setRowKey(2, "d");
    editor.setRowValue(2, "4");
    QCOMPARE(jsonText(editor.savedEntry()), u"{\"variables\":{\"a\":\"1\",\"c\":\"3\",\"d\":\"4\"}}"_s);
}

void tst_PluginDataEditor::rawJson()
{
    PluginDataEditor editor = PluginDataEditor::fromAction(
        json(R"({"key":"k","value":{"name":"S","variables":{"a":1}}})"));
    QCOMPARE(QString::fromStdString(editor.rawJson()),
             u"{\n  \"name\": \"S\",\n  \"variables\": {\n    \"a\": \"1\"\n  }\n}"_s);
}

void tst_PluginDataEditor::rawJsonApply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QByteArray>("saved");

    const QString unchangedRows = u"host=a"_s;
    const QByteArray unchanged = R"({"name":"S","keep":1,"variables":{"host":"a"}})"_ba;
    QTest::newRow("a list is no object")
        << u"[1,2]"_s << u"Exception: JSON must be an object"_s << u"Edit S"_s << unchangedRows
        << unchanged;
    QTest::newRow("syntax error") << u"{\"a\":"_s << u"<syntax>"_s << u"Edit S"_s
                                  << unchangedRows << unchanged;
    QTest::newRow("variables that are no object")
        << u"{\"name\":\"X\",\"variables\":[1]}"_s
        << u"Exception: JSON variables must be an object, not list"_s << u"Edit S"_s
        << unchangedRows << unchanged;
    QTest::newRow("object retitles and replaces the rows")
        << u"{\"name\":\"Prod\",\"variables\":{\"a\":true}}"_s << QString() << u"Edit Prod"_s
        << u"a=true"_s << R"({"name":"Prod","variables":{"a":"true"}})"_ba;
    QTest::newRow("without variables: no rows")
        << u"{\"other\":2}"_s << QString() << u"Edit Environment"_s << QString()
        << R"({"other":2,"variables":{}})"_ba;
}

void tst_PluginDataEditor::rawJsonApply()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QString, title);
    QFETCH(QString, rows);
    QFETCH(QByteArray, saved);
    PluginDataEditor editor = PluginDataEditor::fromAction(
        json(R"({"key":"k","value":{"name":"S","keep":1,"variables":{"host":"a"}}})"));
    const QString failure = failureOf([&] { editor.applyRawJson(text.toStdString()); });
    if (error == u"<syntax>"_s)
        QVERIFY2(failure.startsWith(u"Exception: "_s), qPrintable(failure));
    else
        QCOMPARE(failure, error);
    QCOMPARE(QString::fromStdString(editor.title()), title);
    QCOMPARE(rowsText(editor.rows()), rows);
    QCOMPARE(jsonText(editor.savedEntry()), jsonText(json(saved)));
}

QTEST_GUILESS_MAIN(tst_PluginDataEditor)
#include "tst_plugin_data_editor.moc"
