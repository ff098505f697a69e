#include "runtime/ShellTargets.h"
#include "workspace/WorkspaceTabRestore.h"
#include "shell/WorkspaceTabs.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A minimal tab as "New workspace" makes it, holding `request` and a response with `status`.
Json minimalTab(const std::string &id, const Json &request, int status)
{
    return Json{{"id", id},
                {"name", id},
                {"sourceFile", nullptr},
                {"savedAt", "2024-01-01T00:00:00.000Z"},
                {"snapshot", Json{{"format", "ostrevan.appState"},
                                  {"version", 1},
                                  {"workspaceTabMinimal", true},
                                  {"activeRequest", request},
                                  {"response", Json{{"statusCode", status},
                                                    {"headers", Json::object()},
                                                    {"body", "body " + id}}},
                                  {"pluginData", Json::object()}}}};
}

Json requestJson(const std::string &id, const std::string &name, const std::string &url)
{
    return Json{{"id", id},
                {"name", name},
                {"method", "POST"},
                {"url", url},
                {"headers", Json{{"X-Tab", name}}},
                {"body", "{}"}};
}

} // namespace

class tst_WorkspaceTabs : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeClock> fakeClock;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<WorkspaceTabs> tabs;

    // Two collections; the first holds requests r1 and r2, the second r3. r1 is active.
    void makeWorkspace();
    void storeTabs(const Json &list, const Json &activeId);
    QStringList tabIds() const;
    QString activeId() const
    {
        return jsonText(state->pluginData["runtimeAppStateTabs"]["activeId"]);
    }
    QString workspaceText() const
    {
        Json copy = state->exportSnapshot();
        copy.erase("exportedAt");
        return jsonText(copy);
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void newWorkspace();
    void newWorkspaceTakesTheNextFreeName();
    void nextName_data();
    void nextName();
    void displayName_data();
    void displayName();
    void slug_data();
    void slug();
    void storingPicksTheActiveTab_data();
    void storingPicksTheActiveTab();
    void saveWaitsWhileTheRobotRuns_data();
    void saveWaitsWhileTheRobotRuns();

    void minimalSwitchRestoresLater();
    void onlyTheLastQuickSwitchRestores();
    void switchingToTheActiveTabKeepsItsEdits();
    void leavingATabKeepsWhatWasDoneInIt();
    void aCancelledRestoreLeavesTheContentWithItsTab();
    void fullTabKeepsTheWholeWorkspace();
    void tabsChangedDuringTheRestoreStay();
    void minimalRestoreTakesTheRequestOfItsId_data();
    void minimalRestoreTakesTheRequestOfItsId();
    void minimalRestoreWithoutActiveCollection();
    void switchFindsNothing_data();
    void switchFindsNothing();
    void fullSwitchReplacesTheWorkspace();
    void fullSwitchThatCannotBeReadChangesNothing();

    void registryRecords();

    void close_data();
    void close();
    void closingTheOnlyTab();
};

void tst_WorkspaceTabs::init()
{
    fakeClock = std::make_unique<FakeClock>();
    state = std::make_unique<CountingAppState>();
    tabs = std::make_unique<WorkspaceTabs>(*state);
    makeWorkspace();
    state->events.clear();
}

void tst_WorkspaceTabs::cleanup()
{
    cancelPendingRuntimeAppStateTabRestore();
    setWorkspaceContentTabId(std::nullopt);
    shellTargetRects().clear();
    tabs.reset();
    state.reset();
    fakeClock.reset();
}

void tst_WorkspaceTabs::makeWorkspace()
{
    state->applySnapshot(json(R"({
        "collections": [
            {"id": "c1", "name": "First", "requests": [
                {"id": "r1", "name": "One", "url": "https://one.test"},
                {"id": "r2", "name": "Two", "url": "https://two.test"}]},
            {"id": "c2", "name": "Second", "requests": [
                {"id": "r3", "name": "Three", "url": "https://three.test"}]}],
        "activeCollectionId": "c1",
        "activeRequest": {"id": "r1", "name": "One", "url": "https://one.test"},
        "response": {"statusCode": 200, "headers": {"a": "b"}, "body": "now"},
        "pluginData": {"plugin.a": {"n": 1}}
    })"));
}

void tst_WorkspaceTabs::storeTabs(const Json &list, const Json &activeId)
{
    state->pluginData["runtimeAppStateTabs"] =
        Json{{"activeId", activeId}, {"tabs", list}, {"updatedAt", "2024-01-01T00:00:00.000Z"}};
}

QStringList tst_WorkspaceTabs::tabIds() const
{
    QStringList ids;
    for (const Json &tab : tabs->runtimeAppStateTabs())
        ids << QString::fromStdString(lenientText(tab, "id"));
    return ids;
}

void tst_WorkspaceTabs::newWorkspace()
{
    const QString before = workspaceText();
    const int revision = runtimeAppStateTabsRevision();
    QSignalSpy revisions(&WorkspaceTabsRevision::instance(), &WorkspaceTabsRevision::changed);

    tabs->saveCurrentAppStateTab();

    const Json stored = state->pluginData["runtimeAppStateTabs"];
    const QString id = QString::fromStdString(stored["activeId"].get<std::string>());
    QVERIFY2(QRegularExpression(u"^state-new-tab-1-\\d+$"_s).match(id).hasMatch(), qPrintable(id));
    QCOMPARE(id, u"state-new-tab-1-1700000000000000"_s);
    // The whole tab, in its key order: the active request (same id) in its collection, the
    // response, and no plugin data of its own.
    QCOMPARE(jsonText(stored), jsonText(json(R"({
        "activeId": "state-new-tab-1-1700000000000000",
        "tabs": [{
            "id": "state-new-tab-1-1700000000000000", "name": "New Tab 1", "sourceFile": null,
            "savedAt": "2023-11-14T22:13:20.000Z",
            "snapshot": {
                "format": "ostrevan.appState", "version": 1, "workspaceTabMinimal": true,
                "exportedAt": "2023-11-14T22:13:20.000Z",
                "collections": [{"id": "c1", "name": "First", "requests": [
                    {"id": "r1", "name": "One", "method": "GET", "url": "https://one.test",
                     "headers": {}, "body": ""}], "folders": []}],
                "activeCollectionId": "c1",
                "activeRequest": {"id": "r1", "name": "One", "method": "GET",
                                  "url": "https://one.test", "headers": {}, "body": ""},
                "response": {"statusCode": 200, "headers": {"a": "b"}, "body": "now"},
                "loading": false, "pluginData": {}}}],
        "updatedAt": "2023-11-14T22:13:20.000Z"})")));
    // The workspace itself is untouched, nobody is notified, and the save waits 120 ms.
    Json withoutTabs = state->exportSnapshot();
    withoutTabs.erase("exportedAt");
    withoutTabs["pluginData"].erase("runtimeAppStateTabs");
    QCOMPARE(jsonText(withoutTabs), before);
    QCOMPARE(state->events, QStringList{u"schedule 120"_s});
    QCOMPARE(runtimeAppStateTabsRevision(), revision + 1);
    QCOMPARE(revisions.count(), 1);
}

void tst_WorkspaceTabs::newWorkspaceTakesTheNextFreeName()
{
    storeTabs(json(R"([{"id":"a","name":"New Tab 1"},{"id":"b","name":"New Tab 3"}])"), "b");
    fakeClock->setMicros(42);
    tabs->saveCurrentAppStateTab();
    QCOMPARE(tabIds(), (QStringList{u"a"_s, u"b"_s, u"state-new-tab-2-42"_s}));
    QCOMPARE(activeId(), u"\"state-new-tab-2-42\""_s);
    QCOMPARE(jsonText(state->pluginData["runtimeAppStateTabs"]["tabs"][2]["name"]),
             u"\"New Tab 2\""_s);

    // Without an active request or collection, the tab holds a request of default values in the
    // stand-in collection.
    state->activeRequest = nullptr;
    state->activeCollection = nullptr;
    tabs->saveCurrentAppStateTab();
    const Json snapshot = state->pluginData["runtimeAppStateTabs"]["tabs"][3]["snapshot"];
    QCOMPARE(jsonText(snapshot["collections"][0]["id"]), u"\"workspace-tab-collection\""_s);
    QCOMPARE(jsonText(snapshot["collections"][0]["name"]), u"\"Workspace Tab\""_s);
    QCOMPARE(jsonText(snapshot["activeCollectionId"]), u"\"workspace-tab-collection\""_s);
    QCOMPARE(jsonText(snapshot["activeRequest"]["name"]), u"\"Request\""_s);
    QCOMPARE(jsonText(snapshot["collections"][0]["requests"][0]),
             jsonText(snapshot["activeRequest"]));
}

void tst_WorkspaceTabs::nextName_data()
{
    QTest::addColumn<QByteArray>("tabs");
    QTest::addColumn<QString>("name");
    QTest::newRow("none") << "[]"_ba << u"New Tab 1"_s;
    QTest::newRow("a gap is filled")
        << R"([{"name":"New Tab 1"},{"name":"New Tab 3"}])"_ba << u"New Tab 2"_s;
    QTest::newRow("names are trimmed") << R"([{"name":"  New Tab 1 "}])"_ba << u"New Tab 2"_s;
    QTest::newRow("other names do not count")
        << R"([{"name":"App State"},{"name":""},{"name":"Mine"}])"_ba << u"New Tab 1"_s;
}

void tst_WorkspaceTabs::nextName()
{
    QFETCH(QByteArray, tabs);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(WorkspaceTabs::nextRuntimeAppStateTabName(json(tabs))), name);
}

void tst_WorkspaceTabs::displayName_data()
{
    QTest::addColumn<QByteArray>("tabs");
    QTest::addColumn<QByteArray>("named");
    QTest::newRow("App State and blank names show their position")
        << R"([{"id":"a","name":" Mine "},{"id":"b","name":"App State"},{"id":"c","name":"  "},{"id":"d"}])"_ba
        << R"([{"id":"a","name":"Mine"},{"id":"b","name":"New Tab 2"},{"id":"c","name":"New Tab 3"},{"id":"d","name":"New Tab 4"}])"_ba;
    QTest::newRow("equal tabs each by their place")
        << R"([{"id":"a"},{"id":"a"}])"_ba
        << R"([{"id":"a","name":"New Tab 1"},{"id":"a","name":"New Tab 2"}])"_ba;
}

void tst_WorkspaceTabs::displayName()
{
    QFETCH(QByteArray, tabs);
    QFETCH(QByteArray, named);
    QCOMPARE(jsonText(WorkspaceTabs::namedRuntimeAppStateTabs(json(tabs))), jsonText(json(named)));
    // A tab that is not in the list takes the place after its end.
    QCOMPARE(QString::fromStdString(
                 WorkspaceTabs::runtimeAppStateTabName(json(tabs), json(R"({"id":"z"})"))),
             u"New Tab %1"_s.arg(json(tabs).size() + 1));
}

void tst_WorkspaceTabs::slug_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("slug");
    QTest::newRow("new tab") << u"New Tab 12"_s << u"new-tab-12"_s;
    QTest::newRow("runs and ends") << u"  --Héllo,  World!! "_s << u"h-llo-world"_s;
    QTest::newRow("nothing left") << u"?!"_s << u"new-tab"_s;
}

void tst_WorkspaceTabs::slug()
{
    QFETCH(QString, name);
    QFETCH(QString, slug);
    QCOMPARE(QString::fromStdString(WorkspaceTabs::tabIdSlug(name.toStdString())), slug);
}

void tst_WorkspaceTabs::storingPicksTheActiveTab_data()
{
    QTest::addColumn<QByteArray>("tabs");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("active");
    QTest::newRow("wanted tab") << R"([{"id":"a"},{"id":7}])"_ba << u"7"_s << u"\"7\""_s;
    QTest::newRow("unknown: the first") << R"([{"id":"a"},{"id":"b"}])"_ba << u"x"_s << u"\"a\""_s;
    QTest::newRow("first without id: none")
        << R"([{"name":"n"},{"id":"b"}])"_ba << u"x"_s << u"null"_s;
    QTest::newRow("no tabs: none") << "[]"_ba << u"a"_s << u"null"_s;
}

void tst_WorkspaceTabs::storingPicksTheActiveTab()
{
    QFETCH(QByteArray, tabs);
    QFETCH(QString, wanted);
    QFETCH(QString, active);
    this->tabs->setRuntimeAppStateTabs(json(tabs), wanted.toStdString());
    QCOMPARE(activeId(), active);
    // Stored with display names, without a notification.
    QCOMPARE(jsonText(state->pluginData["runtimeAppStateTabs"]["tabs"]),
             jsonText(WorkspaceTabs::namedRuntimeAppStateTabs(json(tabs))));
    QCOMPARE(state->notifications(), 0);
}

void tst_WorkspaceTabs::saveWaitsWhileTheRobotRuns_data()
{
    QTest::addColumn<QByteArray>("lastRun");
    QTest::addColumn<QString>("event");
    QTest::newRow("running") << R"({"status":"running"})"_ba << u"schedule 3000"_s;
    QTest::newRow("done") << R"({"status":"done"})"_ba << u"schedule 120"_s;
    QTest::newRow("not a map") << R"("running")"_ba << u"schedule 120"_s;
    QTest::newRow("none") << QByteArray() << u"schedule 120"_s;
}

void tst_WorkspaceTabs::saveWaitsWhileTheRobotRuns()
{
    QFETCH(QByteArray, lastRun);
    QFETCH(QString, event);
    if (!lastRun.isEmpty())
        state->pluginData["uiRobotLastRun"] = json(lastRun);
    storeTabs(json(R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])"), "a");

    tabs->saveCurrentAppStateTab();
    tabs->closeRuntimeAppStateTab("b");
    tabs->closeRuntimeAppStateTab("a");
    QCOMPARE(state->events, QStringList(3, event));
}

void tst_WorkspaceTabs::minimalSwitchRestoresLater()
{
    storeTabs(Json::array({minimalTab("a", requestJson("r1", "Saved", "https://saved.test"), 201),
                           minimalTab("b", requestJson("r1", "Other", "https://other.test"), 404)}),
              "b");
    const QString before = workspaceText();
    const ApiRequestPtr active = state->activeRequest;

    tabs->switchRuntimeAppStateTab("a");

    // At once: the tab is active (and saved soon), the workspace still holds what it held.
    QCOMPARE(activeId(), u"\"a\""_s);
    QVERIFY(hasPendingRuntimeAppStateTabRestore());
    QCOMPARE(state->events, QStringList{u"schedule 120"_s});
    Json now = state->exportSnapshot();
    now.erase("exportedAt");
    now["pluginData"].erase("runtimeAppStateTabs");
    QCOMPARE(jsonText(now), [&] {
        Json expected = json(before.toUtf8());
        expected["pluginData"].erase("runtimeAppStateTabs");
        return jsonText(expected);
    }());

    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    // The same request object, in its place, with the tab's content; the tab's response.
    QCOMPARE(state->activeRequest, active);
    QCOMPARE(state->activeCollection->requests.front(), active);
    QCOMPARE(jsonText(active->toJson()),
             jsonText(requestJson("r1", "Saved", "https://saved.test")));
    QCOMPARE(state->response.statusCode, std::optional<std::int64_t>(201));
    QCOMPARE(QString::fromStdString(state->response.body), u"body a"_s);
    QCOMPARE(state->events, (QStringList{u"schedule 120"_s, u"notify"_s, u"schedule 120"_s}));
    QCOMPARE(jsonText(state->pluginData["plugin.a"]), u"{\"n\":1}"_s);
}

void tst_WorkspaceTabs::onlyTheLastQuickSwitchRestores()
{
    storeTabs(Json::array({minimalTab("a", requestJson("r1", "From A", ""), 201),
                           minimalTab("b", requestJson("r1", "From B", ""), 202),
                           minimalTab("c", requestJson("r1", "From C", ""), 203)}),
              "a");
    tabs->switchRuntimeAppStateTab("b");
    QTest::qWait(300);
    tabs->switchRuntimeAppStateTab("c");
    QCOMPARE(activeId(), u"\"c\""_s);
    // 650 ms after the first switch nothing has been restored yet.
    QTest::qWait(450);
    QCOMPARE(QString::fromStdString(state->activeRequest->name), u"One"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(QString::fromStdString(state->activeRequest->name), u"From C"_s);
    QCOMPARE(state->notifications(), 1);

    // A cancelled restore (a send started, a state file loaded) leaves the workspace as it is
    // while the tab shows as active.
    tabs->switchRuntimeAppStateTab("a");
    cancelPendingRuntimeAppStateTabRestore();
    QTest::qWait(800);
    QCOMPARE(activeId(), u"\"a\""_s);
    QCOMPARE(QString::fromStdString(state->activeRequest->name), u"From C"_s);
}

void tst_WorkspaceTabs::switchingToTheActiveTabKeepsItsEdits()
{
    storeTabs(Json::array({minimalTab("a", requestJson("r1", "Saved", ""), 201)}), "a");
    state->activeRequest->name = "Edited since";
    tabs->switchRuntimeAppStateTab("a");
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(QString::fromStdString(state->activeRequest->name), u"Edited since"_s);
    QCOMPARE(state->response.statusCode, std::optional<std::int64_t>(200));
}

void tst_WorkspaceTabs::leavingATabKeepsWhatWasDoneInIt()
{
    // "+", an edit of the URL, a click on the tab: the edit stays.
    tabs->saveCurrentAppStateTab();
    const std::string first = activeId().mid(1, activeId().size() - 2).toStdString();
    state->activeRequest->url = "https://edited.test";
    tabs->switchRuntimeAppStateTab(first);
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(QString::fromStdString(state->activeRequest->url), u"https://edited.test"_s);
    QCOMPARE(QString::fromStdString(state->collections.front()->requests.front()->url),
             u"https://edited.test"_s);

    // Two tabs, each edited in turn: switching back and forth returns each one's own.
    fakeClock->setMicros(2);
    tabs->saveCurrentAppStateTab();
    const std::string second = activeId().mid(1, activeId().size() - 2).toStdString();
    state->activeRequest->url = "https://second.test";
    state->response.body = "second response";
    tabs->switchRuntimeAppStateTab(first);
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(QString::fromStdString(state->activeRequest->url), u"https://edited.test"_s);
    QCOMPARE(QString::fromStdString(state->response.body), u"now"_s);
    tabs->switchRuntimeAppStateTab(second);
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(QString::fromStdString(state->activeRequest->url), u"https://second.test"_s);
    QCOMPARE(QString::fromStdString(state->response.body), u"second response"_s);
}

void tst_WorkspaceTabs::aCancelledRestoreLeavesTheContentWithItsTab()
{
    storeTabs(Json::array({minimalTab("a", requestJson("r1", "From A", ""), 201),
                           minimalTab("b", requestJson("r1", "From B", ""), 202)}),
              "a");
    tabs->switchRuntimeAppStateTab("a");
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    // To b, but a send cancels the restore: the workspace still holds a's content, edited now.
    tabs->switchRuntimeAppStateTab("b");
    cancelPendingRuntimeAppStateTabRestore();
    state->activeRequest->name = "Edited in A";
    // Leaving b stores that into a, where it belongs; b keeps its own.
    tabs->switchRuntimeAppStateTab("b");
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(QString::fromStdString(state->activeRequest->name), u"From B"_s);
    tabs->switchRuntimeAppStateTab("a");
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(QString::fromStdString(state->activeRequest->name), u"Edited in A"_s);
}

void tst_WorkspaceTabs::fullTabKeepsTheWholeWorkspace()
{
    const Json full = json(R"({
        "collections": [{"id": "k1", "name": "Kept", "requests": [{"id": "q1", "name": "Q"}]}],
        "activeCollectionId": "k1", "activeRequest": {"id": "q1", "name": "Q"},
        "pluginData": {"plugin.b": 2}})");
    storeTabs(Json::array({minimalTab("a", requestJson("r1", "A", ""), 201),
                           Json{{"id", "full"}, {"name", "Full"}, {"snapshot", full}}}),
              "a");
    tabs->switchRuntimeAppStateTab("full");
    state->createCollectionWithName("Made in full");
    state->pluginData["plugin.b"] = 3;
    tabs->switchRuntimeAppStateTab("a");
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    tabs->switchRuntimeAppStateTab("full");
    QCOMPARE(state->collections.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(state->collections.back()->name), u"Made in full"_s);
    QCOMPARE(jsonText(state->pluginData["plugin.b"]), u"3"_s);
    // The stored whole snapshot holds no tabs of its own.
    for (const Json &tab : tabs->runtimeAppStateTabs())
        QVERIFY(!findMember(tab.at("snapshot").at("pluginData"), "runtimeAppStateTabs"));
}

void tst_WorkspaceTabs::tabsChangedDuringTheRestoreStay()
{
    storeTabs(Json::array({minimalTab("a", requestJson("r1", "A", ""), 201),
                           minimalTab("b", requestJson("r1", "B", ""), 202),
                           minimalTab("c", requestJson("r1", "C", ""), 203)}),
              "c");
    state->pluginData["uiRobot"] = json(R"({"x":1})");
    tabs->switchRuntimeAppStateTab("a");
    // Within the delay: a tab is closed, one is made, the robot moves.
    tabs->closeRuntimeAppStateTab("b");
    tabs->saveCurrentAppStateTab();
    state->pluginData["uiRobot"] = json(R"({"x":2})");
    const QStringList idsBefore = tabIds();
    const QString activeBefore = activeId();

    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(QString::fromStdString(state->activeRequest->name), u"A"_s);
    QCOMPARE(tabIds(), idsBefore);
    QCOMPARE(tabIds().size(), 3);
    QVERIFY(!tabIds().contains(u"b"_s));
    QCOMPARE(activeId(), activeBefore);
    QCOMPARE(jsonText(state->pluginData["uiRobot"]), u"{\"x\":2}"_s);
}

void tst_WorkspaceTabs::minimalRestoreTakesTheRequestOfItsId_data()
{
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("activeCollection");
    QTest::addColumn<QStringList>("firstCollection");
    QTest::addColumn<QStringList>("secondCollection");
    QTest::newRow("the active request")
        << u"r1"_s << u"c1"_s << QStringList{u"r1"_s, u"r2"_s} << QStringList{u"r3"_s};
    QTest::newRow("another request of the active collection")
        << u"r2"_s << u"c1"_s << QStringList{u"r1"_s, u"r2"_s} << QStringList{u"r3"_s};
    QTest::newRow("a request of another collection")
        << u"r3"_s << u"c2"_s << QStringList{u"r1"_s, u"r2"_s} << QStringList{u"r3"_s};
    QTest::newRow("a request no longer in the tree")
        << u"gone"_s << u"c1"_s << QStringList{u"gone"_s, u"r1"_s, u"r2"_s} << QStringList{u"r3"_s};
}

void tst_WorkspaceTabs::minimalRestoreTakesTheRequestOfItsId()
{
    QFETCH(QString, requestId);
    QFETCH(QString, activeCollection);
    QFETCH(QStringList, firstCollection);
    QFETCH(QStringList, secondCollection);
    const Json saved = requestJson(requestId.toStdString(), "Saved", "https://saved.test");

    tabs->applyMinimalRuntimeAppStateTabSnapshot(Json{{"activeRequest", saved}});

    QCOMPARE(QString::fromStdString(state->activeCollection->id), activeCollection);
    QCOMPARE(jsonText(state->activeRequest->toJson()), jsonText(saved));
    QCOMPARE(state->activeRequest, state->findRequestById(requestId.toStdString()));
    const auto ids = [](const ApiCollectionPtr &collection) {
        QStringList list;
        for (const ApiRequestPtr &request : collection->requests)
            list << QString::fromStdString(request->id);
        return list;
    };
    QCOMPARE(ids(state->collections[0]), firstCollection);
    QCOMPARE(ids(state->collections[1]), secondCollection);
    // No stored request of another id took the tab's content.
    for (const char *other : {"r1", "r2", "r3"}) {
        if (requestId != QLatin1String(other))
            QVERIFY(state->findRequestById(other)->name != "Saved");
    }
    // No response in the snapshot: an empty one.
    QCOMPARE(state->response.statusCode, std::optional<std::int64_t>());
    QCOMPARE(state->notifications(), 0);
}

void tst_WorkspaceTabs::minimalRestoreWithoutActiveCollection()
{
    state->activeRequest = nullptr;
    state->activeCollection = nullptr;
    tabs->applyMinimalRuntimeAppStateTabSnapshot(
        Json{{"activeRequest", requestJson("new", "Saved", "")}});
    QCOMPARE(state->activeCollection, state->collections.front());
    QCOMPARE(QString::fromStdString(state->collections.front()->requests.front()->id), u"new"_s);

    state->collections.clear();
    state->activeRequest = nullptr;
    state->activeCollection = nullptr;
    tabs->applyMinimalRuntimeAppStateTabSnapshot(
        Json{{"activeRequest", requestJson("new", "Saved", "")}});
    QCOMPARE(state->collections.size(), std::size_t(1));
    QCOMPARE(state->activeCollection, state->collections.front());
    QCOMPARE(state->activeRequest->name, std::string("Saved"));
}

void tst_WorkspaceTabs::switchFindsNothing_data()
{
    QTest::addColumn<QByteArray>("tabs");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("closeFindsIt");
    QTest::newRow("unknown id") << R"([{"id":"a","snapshot":{}}])"_ba << u"b"_s << false;
    QTest::newRow("snapshot not a map") << R"([{"id":"a","snapshot":[1]}])"_ba << u"a"_s << true;
    QTest::newRow("no snapshot") << R"([{"id":"a"}])"_ba << u"a"_s << true;
    QTest::newRow("tab without id") << R"([{"name":"x","snapshot":{}}])"_ba << QString() << false;
}

void tst_WorkspaceTabs::switchFindsNothing()
{
    QFETCH(QByteArray, tabs);
    QFETCH(QString, id);
    QFETCH(bool, closeFindsIt);
    storeTabs(json(tabs), nullptr);
    const QString before = workspaceText();
    const int revision = runtimeAppStateTabsRevision();
    this->tabs->switchRuntimeAppStateTab(id.toStdString());
    if (!closeFindsIt)
        this->tabs->closeRuntimeAppStateTab(id.toStdString());
    QCOMPARE(workspaceText(), before);
    QCOMPARE(state->events, QStringList());
    QCOMPARE(runtimeAppStateTabsRevision(), revision);
    QVERIFY(!hasPendingRuntimeAppStateTabRestore());
}

void tst_WorkspaceTabs::fullSwitchReplacesTheWorkspace()
{
    const Json full = json(R"({
        "collections": [{"id": "k1", "name": "Kept", "requests": [{"id": "q1", "name": "Q"}]}],
        "activeCollectionId": "k1",
        "activeRequest": {"id": "q1", "name": "Q"},
        "response": {"statusCode": 500, "body": "full"},
        "pluginData": {"plugin.b": 2, "uiRobot": {"from": "tab"}, "openAiApiKey": "sk-x",
                       "runtimeHiddenTargets": ["x"]}})");
    storeTabs(Json::array({minimalTab("a", requestJson("r1", "A", ""), 201),
                           Json{{"id", "full"}, {"name", "Full"}, {"snapshot", full}}}),
              "a");
    state->pluginData["uiRobot"] = json(R"({"from":"now"})");
    state->pluginData["appStateTabRuns"] = json(R"({"runs":1})");
    // Leaving "a" keeps the workspace it held in it.
    Json leftA = minimalTab("a", requestJson("r1", "A", ""), 201);
    leftA["snapshot"] = tabs->currentAppStateTab("a", "a").at("snapshot");
    // A restore still pending from an earlier switch must not land in the new workspace.
    tabs->switchRuntimeAppStateTab("a");
    state->events.clear();

    tabs->switchRuntimeAppStateTab("full");

    QVERIFY(!hasPendingRuntimeAppStateTabRestore());
    QCOMPARE(state->collections.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(state->activeCollection->id), u"k1"_s);
    QCOMPARE(QString::fromStdString(state->activeRequest->id), u"q1"_s);
    QCOMPARE(state->response.statusCode, std::optional<std::int64_t>(500));
    QCOMPARE(jsonText(state->pluginData),
             jsonText(json(R"({
        "plugin.b": 2, "runtimeAppStateTabs": {"activeId": "full", "tabs": [
            )" +
                           QByteArray::fromStdString(dumpJson(leftA)) +
                           R"(,
            {"id": "full", "name": "Full", "snapshot": )" +
                           QByteArray::fromStdString(dumpJson(full)) + R"(}],
            "updatedAt": "2023-11-14T22:13:20.000Z"},
        "appStateTabRuns": {"runs": 1}, "uiRobot": {"from": "now"}})")));
    QCOMPARE(state->events, (QStringList{u"notify"_s, u"schedule 120"_s}));
    QTest::qWait(800);
    QCOMPARE(QString::fromStdString(state->activeRequest->id), u"q1"_s);
}

void tst_WorkspaceTabs::fullSwitchThatCannotBeReadChangesNothing()
{
    storeTabs(json(R"([{"id":"a","name":"A"},
                       {"id":"bad","snapshot":{"collections":[{"id":5}]}}])"),
              "a");
    const QString before = workspaceText();
    QVERIFY_THROWS_EXCEPTION(std::exception, tabs->switchRuntimeAppStateTab("bad"));
    QCOMPARE(workspaceText(), before);
    QCOMPARE(state->events, QStringList());
}

void tst_WorkspaceTabs::registryRecords()
{
    // Records of others stay in their order; the bar's earlier records are replaced.
    state->pluginData["uiTargetRegistry"] = json(R"({
        "sendButton": {"id": "sendButton"},
        "appStateTab.old": {"id": "stale"},
        "appStateTabClose.old": {"id": "stale"},
        "appStateNewWorkspaceButton": {"id": "stale"},
        "rightPanel": {"id": "rightPanel"}})");
    const Json named = WorkspaceTabs::namedRuntimeAppStateTabs(
        json(R"([{"id": "t1", "name": "Login"}, {"name": "No id"}, {"id": 7, "name": " "}])"));

    tabs->registerAppStateTabTargets(named);

    const auto button = [](const char *key, const char *label, const char *aliases) {
        return u"\"%1\":{\"targetId\":\"%1\",\"id\":\"%1\",\"type\":\"button\",\"label\":\"%2\","
               "\"role\":\"appState\",\"clickable\":true,\"aliases\":%3}"_s.arg(
                   QLatin1String(key), QLatin1String(label), QLatin1String(aliases));
    };
    const char *newAliases =
        R"(["new workspace","new app state tab","new state tab","appStateSaveTabButton","save workspace"])";
    const QString expected =
        u"{\"sendButton\":{\"id\":\"sendButton\"},\"rightPanel\":{\"id\":\"rightPanel\"},"_s +
        button("appStateNewWorkspaceButton", "New workspace", newAliases) + u","_s +
        button("appStateSaveTabButton", "New workspace", newAliases) + u","_s +
        button("appStateSaveWorkspaceFileButton", "Save workspace state file",
               R"(["save workspace","save state file","save app state file"])") +
        u","_s +
        button("appStateLoadWorkspaceFileButton", "Load workspace state file",
               R"(["load workspace","load state file","load app state file"])") +
        u","_s +
        uR"("appStateTab.t1":{"targetId":"appStateTab.t1","id":"appStateTab.t1","type":"tab","label":"Login","role":"appState","clickable":true,"aliases":["workspace tab Login","Login"]},)"_s +
        button("appStateTabClose.t1", "Close Login",
               R"(["close workspace tab Login","close Login"])") +
        u","_s +
        uR"("appStateTab.7":{"targetId":"appStateTab.7","id":"appStateTab.7","type":"tab","label":"New Tab 3","role":"appState","clickable":true,"aliases":["workspace tab New Tab 3","New Tab 3"]},)"_s +
        button("appStateTabClose.7", "Close New Tab 3",
               R"(["close workspace tab New Tab 3","close New Tab 3"])") +
        u"}"_s;
    QCOMPARE(jsonText(state->pluginData["uiTargetRegistry"]), expected);
    QCOMPARE(state->events, QStringList());

    // Two tabs with one id: the later one's records in the earlier one's place.
    tabs->registerAppStateTabTargets(json(
        R"([{"id": "d", "name": "First"}, {"id": "x", "name": "X"}, {"id": "d", "name": "Second"}])"));
    QStringList keys;
    for (const auto &[key, record] : state->pluginData["uiTargetRegistry"].items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys.mid(6), (QStringList{u"appStateTab.d"_s, u"appStateTabClose.d"_s,
                                       u"appStateTab.x"_s, u"appStateTabClose.x"_s}));
    QCOMPARE(jsonText(state->pluginData["uiTargetRegistry"]["appStateTab.d"]["label"]),
             u"\"Second\""_s);

    // Without a registry (or with one of the wrong kind) the bar starts one.
    state->pluginData["uiTargetRegistry"] = json("[1]");
    tabs->registerAppStateTabTargets(Json::array());
    QCOMPARE(state->pluginData["uiTargetRegistry"].size(), std::size_t(4));
}

void tst_WorkspaceTabs::close_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("closed");
    QTest::addColumn<QString>("activeAfter");
    QTest::addColumn<bool>("restores");
    QTest::newRow("active in the middle: the next moves in") << u"b"_s << u"b"_s << u"c"_s << true;
    QTest::newRow("active last: the new last") << u"c"_s << u"c"_s << u"b"_s << true;
    QTest::newRow("inactive: the active stays") << u"a"_s << u"b"_s << u"a"_s << false;
}

void tst_WorkspaceTabs::close()
{
    QFETCH(QString, active);
    QFETCH(QString, closed);
    QFETCH(QString, activeAfter);
    QFETCH(bool, restores);
    storeTabs(Json::array({minimalTab("a", requestJson("r1", "A", ""), 201),
                           minimalTab("b", requestJson("r1", "B", ""), 202),
                           minimalTab("c", requestJson("r1", "C", ""), 203)}),
              active.toStdString());
    shellTargetRects()["appStateTab." + closed.toStdString()] = QRectF(1, 2, 3, 4);
    shellTargetRects()["appStateTabClose." + closed.toStdString()] = QRectF(1, 2, 3, 4);
    shellTargetRects()["appStateTab." + activeAfter.toStdString()] = QRectF(1, 2, 3, 4);

    tabs->closeRuntimeAppStateTab(closed.toStdString());

    QVERIFY(!tabIds().contains(closed));
    QCOMPARE(tabIds().size(), 2);
    QCOMPARE(activeId(), u"\"%1\""_s.arg(activeAfter));
    QVERIFY(!shellTargetRects().contains("appStateTab." + closed.toStdString()));
    QVERIFY(!shellTargetRects().contains("appStateTabClose." + closed.toStdString()));
    QVERIFY(shellTargetRects().contains("appStateTab." + activeAfter.toStdString()));
    QCOMPARE(hasPendingRuntimeAppStateTabRestore(), restores);
    if (restores) {
        QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
        QCOMPARE(QString::fromStdString(state->activeRequest->name), activeAfter.toUpper());
    }
}

void tst_WorkspaceTabs::closingTheOnlyTab()
{
    storeTabs(Json::array({minimalTab("a", requestJson("r1", "A", ""), 201)}), "a");
    state->pluginData["appStateTabRuns"] = json(R"({"runs":1})");
    state->pluginData["runtimeAppStateSharedData"] = json(R"({"kept":1})");
    const int revision = runtimeAppStateTabsRevision();

    tabs->closeRuntimeAppStateTab("a");

    QVERIFY(!state->pluginData.contains("runtimeAppStateTabs"));
    QVERIFY(!state->pluginData.contains("appStateTabRuns"));
    QVERIFY(state->pluginData.contains("runtimeAppStateSharedData"));
    QCOMPARE(runtimeAppStateTabsRevision(), revision + 1);
    QCOMPARE(state->events, QStringList{u"schedule 120"_s});
    QCOMPARE(tabs->activeRuntimeAppStateTabId(), std::optional<std::string>());
}

QTEST_MAIN(tst_WorkspaceTabs)
#include "tst_workspace_tabs.moc"
