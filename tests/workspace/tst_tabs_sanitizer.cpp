/*
 * Checks that the stored tab list is cleaned up on its way out of AppState through
 * exportSnapshot() and on its way in through load() and applySnapshot(). The first test feeds many
 * stored shapes to the export and compares the result as dumped text. The second sends one shape
 * through the readers, where the live map itself must end up clean. init() gives each row its own
 * support directory, which must be in the environment before a state loads from it.
 */
#include "common/FileWrites.h"
#include "support/AwaitTask.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The neighbouring "other" key shows that cleaning the tabs leaves the rest of the plugin data as
// it was.
Json withTabs(const Json &tabsState)
{
    return Json{{"other", 1}, {"runtimeAppStateTabs", tabsState}};
}

} // namespace

class tst_TabsSanitizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void sanitize_data();
    void sanitize();
    void everyReaderSanitizes_data();
    void everyReaderSanitizes();

private:
    std::unique_ptr<QTemporaryDir> supportDir;
};

void tst_TabsSanitizer::init()
{
    // The old directory is deleted with the pointer it replaces, so no row can read an
    // app_state.json written by an earlier one.
    supportDir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
}

void tst_TabsSanitizer::sanitize_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("fallback names skip names in use")
        << R"({"tabs":[{"id":"a"},{"id":"b","name":"New Tab 2"},{"id":"c"}]})"_ba
        << R"({"tabs":[{"id":"a","name":"New Tab 1"},{"id":"b","name":"New Tab 2"},{"id":"c","name":"New Tab 3"}]})"_ba;
    // Only names of earlier tabs block a fallback: "a" takes "New Tab 1" before "b" is looked at,
    // and "b" keeps its own name. In the row above, "New Tab 2" comes before "c", so "c" moves on
    // to 3.
    QTest::newRow("a later tab may repeat a fallback name")
        << R"({"tabs":[{"id":"a"},{"id":"b","name":"New Tab 1"}]})"_ba
        << R"({"tabs":[{"id":"a","name":"New Tab 1"},{"id":"b","name":"New Tab 1"}]})"_ba;
    QTest::newRow("App State and blank names count as unnamed; names are trimmed")
        << R"({"tabs":[{"name":"App State"},{"name":"  "},{"name":" Mine "},{"name":null}]})"_ba
        << R"({"tabs":[{"name":"New Tab 1"},{"name":"New Tab 2"},{"name":"Mine"},{"name":"New Tab 3"}]})"_ba;
    QTest::newRow("entries that are not maps are dropped, other keys kept")
        << R"({"activeId":"x","tabs":[1,"t",null,{"id":"x","name":"A"}],"updatedAt":"u","extra":true})"_ba
        << R"({"activeId":"x","tabs":[{"id":"x","name":"A"}],"updatedAt":"u","extra":true})"_ba;
    QTest::newRow("tab state is stripped from the tabs' snapshots")
        << R"({"tabs":[{"name":"A","snapshot":{"format":"f","pluginData":{"runtimeAppStateTabs":{},)"
           R"("runtimeAppStateSharedData":1,"appStateTabRuns":2,"keep":3}}}]})"_ba
        << R"({"tabs":[{"name":"A","snapshot":{"format":"f","pluginData":{"keep":3}}}]})"_ba;
    QTest::newRow("tabs that are not a list are left alone")
        << R"({"activeId":"x","tabs":{"0":{}}})"_ba << R"({"activeId":"x","tabs":{"0":{}}})"_ba;
}

void tst_TabsSanitizer::sanitize()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, expected);
    AppState state;
    state.pluginData = withTabs(json(stored));

    QCOMPARE(dumpJson(state.exportSnapshot()["pluginData"]), dumpJson(withTabs(json(expected))));
    QCOMPARE(dumpJson(state.pluginData), dumpJson(withTabs(json(stored)))); // the live map is not
}

void tst_TabsSanitizer::everyReaderSanitizes_data()
{
    QTest::addColumn<QString>("reader");
    QTest::newRow("load") << "load";
    QTest::newRow("applySnapshot") << "apply";
    QTest::newRow("applySnapshot, preserved tabs") << "preserved";
}

void tst_TabsSanitizer::everyReaderSanitizes()
{
    QFETCH(QString, reader);
    // Needs two repairs at once: the 7 must be dropped and "a" must get a name, so a reader that
    // skips either step fails.
    const Json tabs = json(R"({"activeId":"b","tabs":[7,{"id":"a"},{"id":"b","name":"B"}]})");
    const Json expected = json(
        R"({"activeId":"b","tabs":[{"id":"a","name":"New Tab 1"},{"id":"b","name":"B"}]})");
    const Json snapshot = {{"collections", Json::array()}, {"pluginData", withTabs(tabs)}};
    auto store = std::make_shared<FakePreferencesStore>();
    AppState state(store);
    if (reader == "load") {
        // The file has to be in place before load() runs.
        replaceFileContent(supportDir->filePath("app_state.json"),
                           QByteArray::fromStdString(dumpJson(snapshot)));
        awaitTask(state.load());
    } else if (reader == "apply") {
        state.applySnapshot(snapshot);
    } else {
        // The snapshot is empty here, so the tabs can only come from the second argument.
        state.applySnapshot(Json::object(), Json{{"runtimeAppStateTabs", tabs}});
    }
    QCOMPARE(dumpJson(state.pluginData["runtimeAppStateTabs"]), dumpJson(expected));
}

QTEST_GUILESS_MAIN(tst_TabsSanitizer)
#include "tst_tabs_sanitizer.moc"
