/*
 * Installs the packaged critical plugins into a fresh fake preferences store and checks the
 * application layout that comes out. Before each test, a new state and plugin manager are built
 * with an empty temporary directory as the current one, the install runs to its end, and the
 * layout tree is flattened into a multimap from node id to place. The tests look ids up there to
 * check parent, type, members and order. The entries point into the layout tree, so they must be
 * collected again whenever the definition is rebuilt.
 */
#include "platform/PackagedAssets.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// The shipped request composer, installed the way a first start installs it: from the program's
// packaged critical plugins.

namespace {

constexpr const char *composerId = "core-request-composer";

// Where one node sits in the layout. The node is borrowed from the walked tree, so an entry is
// usable only while that tree exists unchanged.
struct Placement
{
    const Json *node = nullptr;
    std::string parentId;
    int index = -1;
};

// Walks the tree depth first and records each object that has a text id. Repeated ids all stay in
// the multimap, which lets a test detect a node placed twice.
void collectPlacements(const Json &node, const std::string &parentId, int index,
                       std::multimap<std::string, Placement> &into)
{
    if (!node.is_object())
        return;
    if (const Json *id = findMember(node, "id"); id && id->is_string())
        into.emplace(id->get<std::string>(), Placement{&node, parentId, index});
    const Json *ownId = findMember(node, "id");
    // Children of a node without a text id get an empty parent, not the id of a more distant
    // ancestor. A matching parentId therefore proves direct nesting.
    const std::string childParent = ownId && ownId->is_string() ? ownId->get<std::string>() : "";
    if (const Json *children = findMember(node, "children"); children && children->is_array()) {
        int position = 0;
        // The position advances for every child, even one that is not recorded, so an index is the
        // true place in the array: if the first of three children has no id, the other two still
        // get 1 and 2.
        for (const Json &child : *children)
            collectPlacements(child, childParent, position++, into);
    }
}

// A missing member and one that is not text both give a null string, so a comparison with an
// expected text fails instead of throwing.
QString textOf(const Json &node, const char *key)
{
    const Json *value = findMember(node, key);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>())
                                       : QString();
}

} // namespace

class tst_RequestComposer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void firstStartInstallsAndEnablesTheComposer();
    void everyIdInItsPlace_data();
    void everyIdInItsPlace();
    void requestBarOrderAndMethods();

private:
    std::unique_ptr<QTemporaryDir> workDir;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<AppState> state;
    std::unique_ptr<PluginManager> manager;
    std::multimap<std::string, Placement> placements;
    QString startDirectory;
};

void tst_RequestComposer::initTestCase()
{
    // Plugin scripts run without the process-wide worker, so no worker process has to be started
    // for these tests.
    setPluginScriptMode(PluginScriptMode::Synchronous);
    startDirectory = QDir::currentPath();
}

// Qt Test calls this before every data row too, so each row of everyIdInItsPlace gets its own
// install.
void tst_RequestComposer::init()
{
    // No "critical plugins" folder on the way up from here: only the packaged assets count.
    workDir = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(workDir->path());
    setPackagedAssetRoot({});
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*state, prefs);
    awaitTask(manager->installCriticalPlugins());
    placements.clear();
    collectPlacements(manager->appDefinition().at("layout"), "", 0, placements);
}

void tst_RequestComposer::cleanup()
{
    // The manager was built on a reference to the state, so it goes first.
    manager.reset();
    state.reset();
    // Leaves the temporary directory before the next init() replaces workDir and thereby deletes
    // it.
    QDir::setCurrent(startDirectory);
}

void tst_RequestComposer::firstStartInstallsAndEnablesTheComposer()
{
    PluginPackagePtr composer;
    for (const PluginPackagePtr &package : manager->listPlugins()) {
        if (package->id() == composerId)
            composer = package;
    }
    QVERIFY(composer);
    QVERIFY(composer->enabled());
    QCOMPARE(composer->manifest().name, std::string("Request Composer"));

    // A second pass over the same assets changes nothing and does not place a second composer.
    const QStringList writes = prefs->writes;
    awaitTask(manager->installCriticalPlugins());
    QCOMPARE(prefs->writes, writes);
    awaitTask(manager->rebuildAppDefinition());
    // Without this the entries of the first walk would be counted again, giving 2 for a single
    // request bar, and their node pointers would refer to the definition before the rebuild.
    placements.clear();
    collectPlacements(manager->appDefinition().at("layout"), "", 0, placements);
    QCOMPARE(int(placements.count("requestTopBar")), 1);
}

void tst_RequestComposer::everyIdInItsPlace_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("type");
    // Members the node must carry, as JSON.
    QTest::addColumn<QByteArray>("members");

    QTest::newRow("tab strip") << "requestTabsPluginStrip" << "mainPanel" << "row" << "{}"_ba;
    QTest::newRow("request bar") << "requestTopBar" << "mainPanel" << "row" << "{}"_ba;
    QTest::newRow("method") << "methodDropdown" << "requestTopBar" << "dropdown"
                            << R"({"bind":"activeRequest.method"})"_ba;
    QTest::newRow("url") << "urlInput" << "requestTopBar" << "input"
                         << R"({"bind":"activeRequest.url","submitCommand":"core.request.send"})"_ba;
    QTest::newRow("send") << "sendButton" << "requestTopBar" << "button"
                          << R"({"command":"core.request.send"})"_ba;
    QTest::newRow("name") << "requestNameInput" << "requestComposerNameRow" << "input"
                          << R"({"bind":"activeRequest.name"})"_ba;
    QTest::newRow("save") << "saveRequestToCollectionButton" << "requestComposerNameRow"
                          << "button" << R"({"command":"core.request.saveToCollection"})"_ba;
    QTest::newRow("name row") << "requestComposerNameRow" << "mainPanel" << "row" << "{}"_ba;
    QTest::newRow("headers") << "headersEditor" << "mainPanel" << "headersEditor" << "{}"_ba;
    QTest::newRow("body") << "bodyEditor" << "mainPanel" << "bodyEditor" << "{}"_ba;
    QTest::newRow("response") << "responseViewer" << "mainPanel" << "responseViewer" << "{}"_ba;
}

void tst_RequestComposer::everyIdInItsPlace()
{
    QFETCH(QString, id);
    QFETCH(QString, parent);
    QFETCH(QString, type);
    QFETCH(QByteArray, members);

    // Exactly one entry makes the find() below unambiguous; on a mismatch QCOMPARE leaves the
    // function before the result is dereferenced.
    QCOMPARE(int(placements.count(id.toStdString())), 1);
    const Placement &placement = placements.find(id.toStdString())->second;
    QCOMPARE(QString::fromStdString(placement.parentId), parent);
    QCOMPARE(textOf(*placement.node, "type"), type);
    const Json expected = json(members);
    // Only the listed members are compared, and others on the node are ignored. A row with {}
    // skips the loop and checks just place and type.
    for (const auto &[key, value] : expected.items()) {
        const Json *member = findMember(*placement.node, key);
        QVERIFY2(member, key.c_str());
        QCOMPARE(jsonText(*member), jsonText(value));
    }
}

void tst_RequestComposer::requestBarOrderAndMethods()
{
    // The main panel reads from the top: tabs, the request bar, the name, the editors, then the
    // response.
    const std::vector<std::string> mainOrder = {
        "requestTabsPluginStrip", "requestTopBar", "requestComposerNameRow",
        "headersEditor",          "bodyEditor",    "responseViewer"};
    // Starts below the first valid index, so a node at 0 passes. Indexes must rise but may leave
    // gaps: 0, 2, 3 passes, while 0, 3, 2 fails at the third id.
    int previous = -1;
    for (const std::string &id : mainOrder) {
        const int index = placements.find(id)->second.index;
        QVERIFY2(index > previous, id.c_str());
        previous = index;
    }
    // Within the two rows the positions are exact, so a node inserted before or between these
    // fails the test.
    QCOMPARE(placements.find("methodDropdown")->second.index, 0);
    QCOMPARE(placements.find("urlInput")->second.index, 1);
    QCOMPARE(placements.find("sendButton")->second.index, 2);
    QCOMPARE(placements.find("requestNameInput")->second.index, 0);
    QCOMPARE(placements.find("saveRequestToCollectionButton")->second.index, 1);

    // The items are compared as one text, so their order matters and an additional method fails as
    // well.
    const Json &dropdown = *placements.find("methodDropdown")->second.node;
    QCOMPARE(jsonText(dropdown.at("items")),
             u"[\"GET\",\"POST\",\"PUT\",\"PATCH\",\"DELETE\",\"HEAD\",\"OPTIONS\"]"_s);
}

QTEST_GUILESS_MAIN(tst_RequestComposer)
#include "tst_request_composer.moc"
