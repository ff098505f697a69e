#include "shell/TargetVisibility.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QStringList listedEntries(const Json &entries)
{
    QStringList shown;
    for (const Json &entry : entries) {
        QString line = QString::fromStdString(entry["id"].get<std::string>());
        for (const Json &name : entry["classes"])
            line += u" ."_s + QString::fromStdString(name.get<std::string>());
        shown << line;
    }
    return shown;
}

QStringList texts(const std::vector<std::string> &list)
{
    QStringList shown;
    for (const std::string &text : list)
        shown << QString::fromStdString(text);
    return shown;
}

} // namespace

class tst_TargetVisibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classes_data();
    void classes();
    void entries_data();
    void entries();
    void filter_data();
    void filter();
    void hiddenList_data();
    void hiddenList();
    void deeplyNestedDefinition();
};

void tst_TargetVisibility::classes_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QStringList>("classes");
    QTest::newRow("class split at runs of white space, classes repeating one")
        << R"({"class":"a   b","classes":["a"]})"_ba << QStringList{"a", "b"};
    QTest::newRow("all three keys, sorted by character code")
        << R"({"class":"z","className":"Y x","classes":"w"})"_ba << QStringList{"Y", "w", "x", "z"};
    QTest::newRow("nested lists, numbers and flags as text")
        << R"({"classes":[["n1",[" n2 "]],7,true,null,{"m":1}]})"_ba
        << QStringList{"7", "n1", "n2", "true"};
    QTest::newRow("none") << R"({"class":null,"classes":[]})"_ba << QStringList{};
}

void tst_TargetVisibility::classes()
{
    QFETCH(QByteArray, node);
    QFETCH(QStringList, classes);
    QCOMPARE(texts(targetClassesOf(json(node))), classes);
}

void tst_TargetVisibility::entries_data()
{
    QTest::addColumn<QByteArray>("definition");
    QTest::addColumn<QByteArray>("registry"); // empty: none
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("alias spellings merge into one entry with the classes of both")
        << R"({"layout":{"id":"root","children":[{"id":"send button","class":"primary"},
               {"targetId":"sendButton","classes":["big"]}]}})"_ba
        << QByteArray() << QStringList{"sendButton .big .primary", "root"};
    QTest::newRow("core ids first in their order, then by character code")
        << R"({"layout":{"id":"zeta","children":[{"id":"mainPanel"},{"id":"Alpha"},
               {"id":"leftSidebar"},{"id":"beta"},{"id":"responseViewer"}]}})"_ba
        << QByteArray()
        << QStringList{"leftSidebar", "mainPanel", "responseViewer", "Alpha", "beta", "zeta"};
    QTest::newRow("ids inside payloads and actions count; blank ids do not")
        << R"({"layout":{"type":"button","payload":{"id":"inPayload"},
               "action":[{"targetId":" inAction ","class":"x"}],"children":[{"id":"  "},{"id":3}]}})"_ba
        << QByteArray() << QStringList{"3", "inAction .x", "inPayload"};
    QTest::newRow("registry: keys, records' ids and classes; a record that is no map gives its key")
        << R"({"layout":{"id":"shown"}})"_ba
        << R"({"tab.one":{"id":"tab.one","classes":["tab"]},"plain":5,"alias":{"targetId":"left sidebar"}})"_ba
        << QStringList{"leftSidebar", "alias", "plain", "shown", "tab.one .tab"};
    QTest::newRow("no layout") << R"({"title":"T"})"_ba << QByteArray() << QStringList{};
}

void tst_TargetVisibility::entries()
{
    QFETCH(QByteArray, definition);
    QFETCH(QByteArray, registry);
    QFETCH(QStringList, listed);
    const Json pluginData =
        registry.isEmpty() ? Json::object() : Json{{"uiTargetRegistry", json(registry)}};
    QCOMPARE(listedEntries(targetVisibilityEntries(json(definition), pluginData)), listed);
}

void tst_TargetVisibility::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("empty keeps all") << "  " << QStringList{"sendButton", "btn.primary", "title", "other"};
    QTest::newRow("a dot and the start of a class, any case")
        << ".PRI" << QStringList{"sendButton", "btn.primary", "title"};
    QTest::newRow("a word") << " send " << QStringList{"sendButton"};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void tst_TargetVisibility::filter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, kept);
    const Json entries = json(R"([{"id":"sendButton","classes":["primary"]},
        {"id":"btn.primary","classes":[]},{"id":"title","classes":["big","Principal"]},
        {"id":"other","classes":["pr"]}])");
    QStringList shown;
    for (const Json &entry : entries) {
        if (targetEntryMatches(entry, filter.toStdString()))
            shown << QString::fromStdString(entry["id"].get<std::string>());
    }
    QCOMPARE(shown, kept);
}

void tst_TargetVisibility::hiddenList_data()
{
    QTest::addColumn<QByteArray>("pluginData");
    QTest::addColumn<QStringList>("hidden");
    QTest::newRow("aliases in any case, repeats once, blanks left out")
        << R"({"runtimeHiddenTargets":["SEND"," x ","sendButton","",7]})"_ba
        << QStringList{"sendButton", "x", "7"};
    QTest::newRow("not a list") << R"({"runtimeHiddenTargets":"sendButton"})"_ba << QStringList{};
    QTest::newRow("absent") << "{}"_ba << QStringList{};
}

void tst_TargetVisibility::hiddenList()
{
    QFETCH(QByteArray, pluginData);
    QFETCH(QStringList, hidden);
    QCOMPARE(texts(hiddenTargetList(json(pluginData))), hidden);
}

// Plugin-made definitions may nest far deeper than any real layout.
void tst_TargetVisibility::deeplyNestedDefinition()
{
    Json node = {{"id", "deepest"}, {"class", "leaf"}};
    for (int i = 0; i < 100'000; ++i)
        node = Json{{"children", Json::array({std::move(node)})}};
    const Json definition = {{"layout", std::move(node)}};
    QCOMPARE(listedEntries(targetVisibilityEntries(definition, Json::object())),
             QStringList{"deepest .leaf"});
}

QTEST_GUILESS_MAIN(tst_TargetVisibility)
#include "tst_target_visibility.moc"
