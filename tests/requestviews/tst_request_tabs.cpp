/*
 * Checks request tabs without widgets: the tab state kept as JSON in plugin data, the fast new,
 * switch and close operations, the strip built from that state, and taps on its buttons. A typical
 * test loads the sample workspace in init, writes a tab entry with storeTabs, runs short text
 * steps through run, and then compares the entry, the active request, the stored requests and the
 * counters of the fakes. The manager is given the app state and the renderer is given both, so
 * they are built in that order and torn down in reverse.
 */
#include "actions/ActionRuntime.h"
#include "plugins/AppDefinitionBuilder.h"
#include "requestviews/RequestTabs.h"
#include "requestviews/RequestTabsProps.h"
#include "runtime/NodePresentation.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "support/AwaitTask.h"
#include "support/ComposedRenderer.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "support/StepRecorder.h"
#include "theme/ThemeScope.h"

#include <QTemporaryDir>
#include <QTest>

#include <random>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Two collections; the first holds Alpha (id 42) and Beta at the top and Gamma in a folder.
const QByteArray workspace =
    R"({"collections":[{"id":"c1","name":"One","requests":[)"
    R"({"id":"42","name":"Alpha","url":"https://a.test","body":"{\"a\":1}"},)"
    R"({"id":"b","name":"Beta","method":"POST","url":"https://b.test"}],)"
    R"("folders":[{"id":"f","name":"F","requests":[{"id":"c","name":"Gamma","url":"https://c.test"}]}]},)"
    R"({"id":"c2","name":"Two","requests":[{"id":"d","name":"Delta"}]}],)"
    R"("activeCollectionId":"c1","activeRequest":{"id":"42","name":"Alpha","url":"https://a.test","body":"{\"a\":1}"}})"_ba;

// Key of the tab entry in the app state's plugin data. The entry holds a "tabs" array of objects
// with id, name and request, and normally an "activeTabId" naming one of them. A tab's request is
// a JSON copy, separate from the request object in the collections.
const std::string tabsKey = "requestTabsPlugin";

// Every stored request of the workspace by id; the second of two with one id is "duplicate".
std::map<std::string, Json> storedRequests(const AppState &appState)
{
    // Requests are kept as JSON values rather than pointers, so a map taken before a step still
    // shows the old contents after the live objects have been edited. For a repeated id emplace
    // returns false, and the text "duplicate" then fails any comparison with the object a caller
    // expects.
    std::map<std::string, Json> found;
    std::function<void(const std::vector<ApiRequestPtr> &, const std::vector<ApiFolderPtr> &)>
        walk = [&](const std::vector<ApiRequestPtr> &requests,
                   const std::vector<ApiFolderPtr> &folders) {
            for (const ApiRequestPtr &request : requests) {
                if (!found.emplace(request->id, request->toJson()).second)
                    found[request->id] = "duplicate";
            }
            for (const ApiFolderPtr &folder : folders)
                walk(folder->requests, folder->folders);
        };
    for (const ApiCollectionPtr &collection : appState.collections)
        walk(collection->requests, collection->folders);
    return found;
}

// Tells whether the request is the very object the collections hold. Pointers are compared, so a
// copy with the same id and fields gives false: edits to such a copy would not reach the stored
// request. A null request gives false before its id is read.
bool storedInTree(const AppState &appState, const ApiRequestPtr &request)
{
    return request && appState.findRequestById(request->id) == request;
}

// Scripted commands; the rebuild timer can be looked at.
class TabsManager : public ScriptedCommandManager
{
public:
    using ScriptedCommandManager::ScriptedCommandManager;
    using PluginManager::appDefinitionBuilder;
};

Json tabPayload(const std::string &id)
{
    return Json{{"tabId", id}};
}

} // namespace

// The request tabs without widgets: the tab state in plugin data, the fast operations, the strip
// and the routing of taps.
class tst_RequestTabs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void tabChanges_data();
    void tabChanges();
    void seededTabIsNotWrittenUntilASync();
    void leavingATabKeepsItsEditsAndTheNewTabShowsTheDefaultUrl();
    void noStoredRequestIsLostOrOverwritten();
    void withoutAnActiveRequest();
    void safeRequestTabIds_data();
    void safeRequestTabIds();
    void stripButtons();
    void activeTabLabelFollowsTheActiveRequest();
    void taps_data();
    void taps();
    void tapsDoNothingWhileLoading();
    void tabStateSurvivesARestart();

private:
    std::unique_ptr<CountingAppState> appState;
    std::unique_ptr<TabsManager> manager;
    std::unique_ptr<StepRecorder> recorder;
    std::unique_ptr<ComposedRenderer> renderer;
    std::vector<std::pair<std::string, Json>> steps;
    int renders = 0;

    RequestTabs &tabs() { return renderer->composition.requestViews.tabs; }
    // Stores tabs given as "<tab id>:<request id>" words; a request id "!headers" is a request
    // whose headers a plugin broke, "!none" no request map, "!gone" a request the workspace
    // does not hold. The active tab's stored request becomes the active request.
    void storeTabs(const QString &spec, const QString &activeTab);
    // Returns a copy, so a value taken before a step stays as it was. Without an entry it gives
    // the JSON string "absent", which jsonText shows with its quotes; tabNames and activeTabName
    // therefore need an entry to exist.
    Json entry() const
    {
        const Json *found = findMember(appState->pluginData, tabsKey);
        return found ? *found : Json("absent");
    }
    QStringList tabNames() const
    {
        QStringList names;
        // The copy is held in a local because the loop walks a reference into it; looping over
        // entry().at("tabs") directly could walk a temporary that is already destroyed.
        const Json data = entry();
        for (const Json &tab : data.at("tabs"))
            names << QString::fromStdString(lenientText(tab, "name"));
        return names;
    }
    QString activeTabName() const
    {
        const Json data = entry();
        for (const Json &tab : data.at("tabs")) {
            if (tab.at("id") == data.at("activeTabId"))
                return QString::fromStdString(lenientText(tab, "name"));
        }
        return u"none"_s;
    }
    // Runs one step to its end and gives the operation's own answer of done or refused. The verb
    // ends at the first space and the rest is passed on unchanged, so "switch  t_b" with two
    // spaces asks for the id " t_b" and "switch " for an empty one. A "close" with no space sends
    // an empty payload, which means the active tab.
    bool run(const QString &step)
    {
        const QString verb = step.section(u' ', 0, 0);
        const std::string rest = step.section(u' ', 1).toStdString();
        if (verb == u"new")
            return awaitTask(tabs().newRequestTabFast());
        if (verb == u"switch")
            return awaitTask(tabs().switchRequestTabFast(tabPayload(rest)));
        if (verb == u"close")
            return awaitTask(tabs().closeRequestTabFast(step.contains(u' ') ? tabPayload(rest)
                                                                              : Json::object()));
        qFatal("unknown step");
    }
};

// Qt Test calls this before each test function and each data row, so no row sees another's tabs.
// The count is zeroed before the renderer gets the callback that raises it, and steps is emptied
// before a recorder can append to it.
void tst_RequestTabs::init()
{
    appState = std::make_unique<CountingAppState>();
    appState->applySnapshot(json(workspace));
    manager = std::make_unique<TabsManager>(*appState);
    renders = 0;
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [this] { ++renders; });
    steps.clear();
    recorder = std::make_unique<StepRecorder>([this](std::string kind, Json fields) {
        steps.emplace_back(std::move(kind), std::move(fields));
    });
    renderer->attachRecorder(recorder.get());
}

// The renderer was given references to the manager and the app state, and the manager one to the
// app state, so the users go before what they use.
void tst_RequestTabs::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

// Writes the entry straight into plugin data, past the tab operations, so no save is scheduled and
// no revision raised before the steps run. An empty spec leaves the tab state absent, which is how
// the seeded tab is reached. For example "t_a:42 t_m:!headers" with active tab "t_a" gives the
// tabs Alpha and Broken and makes stored request 42 active.
void tst_RequestTabs::storeTabs(const QString &spec, const QString &activeTab)
{
    if (spec.isEmpty())
        return;
    Json list = Json::array();
    for (const QString &word : spec.split(u' ')) {
        const std::string id = word.section(u':', 0, 0).toStdString();
        const std::string requestId = word.section(u':', 1).toStdString();
        Json request;
        std::string name;
        if (requestId == "!headers") {
            request = json(R"({"id":"m","name":"Broken","headers":{"a":5}})");
            name = "Broken";
        } else if (requestId == "!none") {
            request = "x";
            name = "No request";
        } else if (requestId == "!gone") {
            request = json(R"({"id":"zz","name":"Zed","url":"https://z.test"})");
            name = "Zed";
        } else {
            request = appState->findRequestById(requestId)->toJson();
            name = request.at("name").get<std::string>();
        }
        list.push_back(Json{{"id", id}, {"name", name}, {"request", request}});
    }
    // The tab operations have no use for "keep"; tabChanges looks for it afterwards to show that a
    // change leaves foreign members of the entry in place.
    Json data{{"tabs", list}, {"keep", "me"}};
    if (!activeTab.isEmpty())
        data["activeTabId"] = activeTab.toStdString();
    appState->pluginData[tabsKey] = data;
    const std::string active = activeTab.isEmpty() ? list.front().at("id").get<std::string>()
                                                   : activeTab.toStdString();
    for (const Json &tab : list) {
        const Json *request = findMember(tab, "request");
        // The active tab's request may be the plain text of a "!none" tab, so it must be an object
        // before its id is read. For a "!gone" tab the lookup finds nothing and the active request
        // stays as it was. The stored object is taken, not the tab's copy, because storedInTree
        // compares pointers.
        if (tab.at("id") == active && request->is_object()) {
            if (ApiRequestPtr stored = appState->findRequestById(lenientText(*request, "id")))
                appState->activeRequest = stored;
        }
    }
}

void tst_RequestTabs::tabChanges_data()
{
    // The results column has a "1" for each accepted step and a "0" for each refused one,
    // separated by spaces, and names joins the tab names with "|". When no step is accepted, the
    // test compares the whole entry with the one before and does not look at names or activeName.
    QTest::addColumn<QString>("tabs");      // empty: no tab state
    QTest::addColumn<QString>("activeTab"); // empty: absent
    QTest::addColumn<QString>("stepList");  // steps joined by "|"
    QTest::addColumn<QString>("results");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("activeName");
    QTest::addColumn<QString>("requestName");

    const QString two = u"t_a:42 t_b:b"_s;
    const QString three = u"t_a:42 t_b:b t_c:c"_s;
    // The number in a new tab's name is the number of tabs once it has been added: two tabs give
    // New Request 3, the seeded tab alone gives New Request 2 below, and replacing the last closed
    // tab gives New Request 1.
    QTest::newRow("+ with two tabs adds a third, active")
        << two << u"t_a"_s << u"new"_s << u"1"_s << u"Alpha|Beta|New Request 3"_s
        << u"New Request 3"_s << u"New Request 3"_s;
    QTest::newRow("+ on the seeded tab")
        << QString() << QString() << u"new"_s << u"1"_s << u"Alpha|New Request 2"_s
        << u"New Request 2"_s << u"New Request 2"_s;
    QTest::newRow("closing the only tab leaves a new one")
        << u"t_a:42"_s << QString() << u"close t_a"_s << u"1"_s << u"New Request 1"_s
        << u"New Request 1"_s << u"New Request 1"_s;
    // The tab that moves into the closed one's place becomes active, although t_a was active
    // before: t_b was at index 1 of three, and Gamma is at index 1 afterwards. In the next row
    // closing t_c leaves nothing at index 1, so the first tab takes over.
    QTest::newRow("closing the second of three makes the third active")
        << three << u"t_a"_s << u"close t_b"_s << u"1"_s << u"Alpha|Gamma"_s << u"Gamma"_s
        << u"Gamma"_s;
    QTest::newRow("then closing the last makes the first active")
        << three << u"t_a"_s << u"close t_b|close t_c"_s << u"1 1"_s << u"Alpha"_s
        << u"Alpha"_s << u"Alpha"_s;
    // An id that matches no tab removes nothing, yet the step counts as done and moves the active
    // mark from Beta to Alpha. Switching differs: there an unknown id is refused.
    QTest::newRow("closing an unknown id makes the first tab active")
        << two << u"t_b"_s << u"close nope"_s << u"1"_s << u"Alpha|Beta"_s << u"Alpha"_s
        << u"Alpha"_s;
    QTest::newRow("closing without an id closes the active tab")
        << two << u"t_b"_s << u"close"_s << u"1"_s << u"Alpha"_s << u"Alpha"_s << u"Alpha"_s;
    QTest::newRow("switching") << two << u"t_a"_s << u"switch t_b"_s << u"1"_s
                               << u"Alpha|Beta"_s << u"Beta"_s << u"Beta"_s;
    QTest::newRow("switching to the active tab")
        << two << u"t_a"_s << u"switch t_a"_s << u"1"_s << u"Alpha|Beta"_s << u"Alpha"_s
        << u"Alpha"_s;
    QTest::newRow("switch, +, switch back")
        << two << u"t_a"_s << u"switch t_b|new|switch t_a"_s << u"1 1 1"_s
        << u"Alpha|Beta|New Request 3"_s << u"Alpha"_s << u"Alpha"_s;
    QTest::newRow("switching with an empty id does nothing")
        << two << u"t_a"_s << u"switch "_s << u"0"_s << u"Alpha|Beta"_s << u"Alpha"_s
        << u"Alpha"_s;
    QTest::newRow("switching to an unknown id does nothing")
        << two << u"t_a"_s << u"switch nope"_s << u"0"_s << u"Alpha|Beta"_s << u"Alpha"_s
        << u"Alpha"_s;
    // The step has two spaces, so the id asked for is " t_b" with a leading space, which equals no
    // tab's id.
    QTest::newRow("tab ids are compared untrimmed")
        << two << u"t_a"_s << u"switch  t_b"_s << u"0"_s << u"Alpha|Beta"_s << u"Alpha"_s
        << u"Alpha"_s;
    QTest::newRow("switching to a tab whose request a plugin broke does nothing")
        << u"t_a:42 t_m:!headers"_s << u"t_a"_s << u"switch t_m"_s << u"0"_s
        << u"Alpha|Broken"_s << u"Alpha"_s << u"Alpha"_s;
    QTest::newRow("switching to a tab without a request does nothing")
        << u"t_a:42 t_x:!none"_s << u"t_a"_s << u"switch t_x"_s << u"0"_s
        << u"Alpha|No request"_s << u"Alpha"_s << u"Alpha"_s;
    // Closing t_a would make t_m active, and its request cannot be used. The whole close is
    // refused, so t_a is kept and the editor keeps a request to show.
    QTest::newRow("closing onto a broken tab does nothing")
        << u"t_a:42 t_m:!headers"_s << u"t_a"_s << u"close t_a"_s << u"0"_s
        << u"Alpha|Broken"_s << u"Alpha"_s << u"Alpha"_s;
    // Request zz exists in the tab's copy and in no collection. The test ends by requiring the
    // active request to be in the tree, so the switch has to add it there.
    QTest::newRow("a tab whose request is no longer stored puts it back")
        << u"t_a:42 t_z:!gone"_s << u"t_a"_s << u"switch t_z"_s << u"1"_s << u"Alpha|Zed"_s
        << u"Zed"_s << u"Zed"_s;
}

// Each change writes the tab state in memory, raises the revision once, schedules a save and
// asks for one local render; it never notifies or rebuilds the app definition, and no stored
// request is changed. A change that is refused writes nothing at all.
void tst_RequestTabs::tabChanges()
{
    QFETCH(QString, tabs);
    QFETCH(QString, activeTab);
    QFETCH(QString, stepList);
    QFETCH(QString, results);
    QFETCH(QString, names);
    QFETCH(QString, activeName);
    QFETCH(QString, requestName);

    storeTabs(tabs, activeTab);
    const Json before = entry();
    const std::map<std::string, Json> storedBefore = storedRequests(*appState);

    QStringList got;
    for (const QString &step : stepList.split(u'|'))
        got << (run(step) ? u"1"_s : u"0"_s);
    QCOMPARE(got.join(u' '), results);

    // The counters follow the accepted steps: results "1 1" make 2, hence revision 2, two renders
    // and two "schedule 120" events, while "0" requires zero renders and an empty event list. An
    // empty rebuild delay means that no rebuild is waiting.
    const int made = int(got.count(u"1"_s));
    QCOMPARE(renderer->requestTabsRevision(), made);
    QCOMPARE(renders, made);
    QCOMPARE(appState->events, QStringList(made, u"schedule 120"_s));
    QCOMPARE(manager->appDefinitionBuilder().pendingRebuildDelay(), std::nullopt);
    if (made == 0) {
        QCOMPARE(jsonText(entry()), jsonText(before));
    } else {
        QCOMPARE(tabNames().join(u'|'), names);
        QCOMPARE(activeTabName(), activeName);
        if (!tabs.isEmpty())
            QCOMPARE(lenientText(entry(), "keep"), "me");
    }
    QVERIFY(storedInTree(*appState, appState->activeRequest));
    QCOMPARE(QString::fromStdString(appState->activeRequest->name), requestName);
    // The loop goes over the requests from before the steps, so one added by "new" is allowed. A
    // request that vanished comes back from operator[] as null, which differs from its old JSON.
    for (const auto &[id, request] : storedBefore)
        QCOMPARE(jsonText(storedRequests(*appState)[id]), jsonText(request));
}

void tst_RequestTabs::seededTabIsNotWrittenUntilASync()
{
    // Without an entry, requestTabsData makes up one tab from the active request, with the
    // request's id 42 as the tab id, and returns it without storing it. The entry must therefore
    // still be absent after the data has been read and again after the strip has been drawn.
    const std::optional<Json> data = tabs().requestTabsData();
    QVERIFY(data);
    QCOMPARE(jsonText(data->at("tabs").at(0).at("request")), jsonText(appState->activeRequest->toJson()));
    const Json buttons = RequestTabs::requestTabsStripChildren(*data);
    QCOMPARE(buttons.size(), std::size_t(2));
    QCOMPARE(lenientText(buttons[0], "text"), "+");
    QCOMPARE(lenientText(buttons[1], "id"), "requestTabsPluginTabButton_42");
    QCOMPARE(lenientText(buttons[1], "text"), "Alpha");
    QCOMPARE(jsonText(entry()), u"\"absent\""_s);

    // The strip row sits inside a column and already has a text child. The built strip holds the
    // two buttons alone, so children from the layout do not survive.
    const Json layout = json(R"({"type":"column","children":[{"type":"row",)"
                             R"("id":"requestTabsPluginStrip","children":[{"type":"text"}]}]})");
    const ViewNode view = renderer->build(layout);
    const ViewNode &strip = view.children.at(0);
    QCOMPARE(strip.kind, "requestTabsStrip");
    QCOMPARE(strip.props.as<RequestTabsStripProps>().height, 48.0);
    QStringList keys;
    for (const ViewNode &button : strip.children)
        keys << QString::fromStdString(button.key);
    QCOMPARE(keys, (QStringList{u"requestTabsPluginNewTabButton"_s,
                                u"requestTabsPluginTabButton_42"_s}));
    QCOMPARE(jsonText(entry()), u"\"absent\""_s);

    // The sync is what first writes the seeded tab. Unlike the fast operations it raises no
    // revision and schedules no save.
    renderer->composition.requestViews.tabs.syncActiveRequestIntoFastTab();
    QCOMPARE(tabNames(), QStringList{u"Alpha"_s});
    QCOMPARE(lenientText(entry(), "activeTabId"), "42");
    QCOMPARE(renderer->requestTabsRevision(), 0);
    QCOMPARE(appState->events, QStringList());
}

void tst_RequestTabs::leavingATabKeepsItsEditsAndTheNewTabShowsTheDefaultUrl()
{
    storeTabs(u"t_a:42 t_b:b"_s, u"t_a"_s);
    // The text models hold the texts of the editor fields by field id. The same references are
    // read after the steps, so the operations have to refill these models rather than put others
    // in their place.
    TextModel &url = renderer->textModels().modelFor("urlInput");
    TextModel &name = renderer->textModels().modelFor("requestNameInput");
    TextModel &body = renderer->textModels().modelFor("bodyEditor");
    url.setText(u"https://a.test/edited"_s);
    const ApiRequestPtr alpha = appState->activeRequest;
    // The edit goes to the active request, while the tab's own copy still has the old url and
    // name. The step that opens the new tab must first copy the request into the tab being left.
    alpha->url = "https://a.test/edited";
    alpha->name = "Alpha edited";

    QVERIFY(run(u"new"_s));
    QCOMPARE(tabNames(), (QStringList{u"Alpha edited"_s, u"Beta"_s, u"New Request 3"_s}));
    QCOMPARE(lenientText(entry().at("tabs").at(0).at("request"), "url"), "https://a.test/edited");
    QCOMPARE(url.text(), QString::fromUtf8(kNewRequestTabUrl));
    QCOMPARE(url.cursor(), url.text().size());
    QCOMPARE(name.text(), u"New Request 3"_s);
    QCOMPARE(body.text(), QString());
    // The new tab's request is a request of the active collection of its own.
    const ApiRequestPtr fresh = appState->activeRequest;
    // Compared by pointer, as Alpha is further down: the new request is the last object of
    // collection c1 itself, and switching back must give the same Alpha object again, not one
    // rebuilt from the tab's copy.
    QCOMPARE(appState->collections[0]->requests.back(), fresh);
    QCOMPARE(fresh->method, "GET");
    QCOMPARE(fresh->url, kNewRequestTabUrl);
    QCOMPARE(jsonText(fresh->toJson().at("headers")), u"{}"_s);
    QVERIFY(fresh->id.starts_with("request_tab_"));
    QCOMPARE(alpha->url, "https://a.test/edited");

    QVERIFY(run(u"switch t_a"_s));
    QCOMPARE(appState->activeRequest, alpha);
    QCOMPARE(url.text(), u"https://a.test/edited"_s);
    QCOMPARE(name.text(), u"Alpha edited"_s);
    QCOMPARE(body.text(), uR"({"a":1})"_s);
}

// Any run of new, switch, close and edits keeps every stored request: the ones the workspace
// had, with the user's edits, and the ones new tabs added.
void tst_RequestTabs::noStoredRequestIsLostOrOverwritten()
{
    // Starts as the loaded workspace and is updated after each round with the active request
    // alone, the one request a round may add or edit. Any other difference from the tree is a loss
    // or an overwrite.
    std::map<std::string, Json> expected = storedRequests(*appState);
    // The fixed seed makes every run take the same 300 rounds. The C++ standard fixes the mt19937
    // sequence, and plain modulo keeps the choices alike across standard libraries, where a
    // distribution class could differ.
    std::mt19937 random(31);
    auto pick = [&](std::size_t count) { return std::size_t(random() % count); };
    for (int i = 0; i < 300; ++i) {
        const std::optional<Json> data = tabs().requestTabsData();
        QVERIFY(data);
        const Json &list = data->at("tabs");
        // The list is read anew each round because the steps change it. pick needs a count above
        // zero, which holds because closing the only tab leaves a new one.
        const std::string someTab = list.at(pick(list.size())).at("id").get<std::string>();
        QString step;
        // Of five outcomes one adds a tab, two switch, one closes and one edits. About one close
        // in four names no tab and so closes the active one. An edit leaves step empty, so it
        // stays in the active request until a later step copies it into the tab.
        switch (pick(5)) {
        case 0:
            step = u"new"_s;
            break;
        case 1:
        case 2:
            step = u"switch "_s + QString::fromStdString(someTab);
            break;
        case 3:
            step = pick(4) == 0 ? u"close"_s : u"close "_s + QString::fromStdString(someTab);
            break;
        default:
            appState->activeRequest->url = "https://edited.test/" + std::to_string(i);
            break;
        }
        if (!step.isEmpty())
            QVERIFY2(run(step), qPrintable(step));
        const ApiRequestPtr active = appState->activeRequest;
        QVERIFY(storedInTree(*appState, active));
        expected[active->id] = active->toJson();
        const std::map<std::string, Json> stored = storedRequests(*appState);
        // A missing id is shown as "lost" and a doubled one already carries "duplicate", so the
        // failure message tells the two apart.
        for (const auto &[id, request] : expected)
            QCOMPARE(jsonText(stored.count(id) ? stored.at(id) : Json("lost")), jsonText(request));
        // Matching contents for the expected ids do not rule out extra requests. The count does: a
        // switch that stored a request a second time under a new id would fail here.
        QCOMPARE(stored.size(), expected.size());
    }
    QCOMPARE(appState->notifications(), 0);
}

void tst_RequestTabs::withoutAnActiveRequest()
{
    // With neither an entry nor an active request there is nothing to make a tab from: the data is
    // empty, all three operations are refused and the strip is drawn as the empty box.
    appState->activeRequest = nullptr;
    QVERIFY(!tabs().requestTabsData());
    QVERIFY(!run(u"new"_s));
    QVERIFY(!run(u"switch t_a"_s));
    QVERIFY(!run(u"close"_s));
    QCOMPARE(renderer->build(json(R"({"type":"row","id":"requestTabsPluginStrip"})")).kind,
             ViewNode::emptyBox().kind);
    QCOMPARE(jsonText(entry()), u"\"absent\""_s);

    // With tab state the tabs still change; there is still no active request.
    storeTabs(u"t_a:42 t_b:b"_s, u"t_a"_s);
    // storeTabs has just made Alpha active, so the active request is cleared again after it.
    appState->activeRequest = nullptr;
    const std::map<std::string, Json> storedBefore = storedRequests(*appState);
    QVERIFY(run(u"switch t_b"_s));
    QVERIFY(run(u"new"_s));
    QCOMPARE(tabNames(), (QStringList{u"Alpha"_s, u"Beta"_s, u"New Request 3"_s}));
    QCOMPARE(activeTabName(), u"New Request 3"_s);
    QVERIFY(!appState->activeRequest);
    // The maps are compared whole, so the new tab has added no request to a collection here,
    // unlike a new tab opened while a request is active.
    QCOMPARE(jsonText(Json(storedRequests(*appState))), jsonText(Json(storedBefore)));
}

void tst_RequestTabs::safeRequestTabIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("safe");
    QTest::newRow("kept") << u"tab_17Ab"_s << u"tab_17Ab"_s;
    QTest::newRow("space") << u"tab 1"_s << u"tab_1"_s;
    QTest::newRow("dash gives the same id") << u"tab-1"_s << u"tab_1"_s;
    // Replacement goes by character and not by UTF-8 byte: the dot, the ü and the slash give three
    // underscores, although ü takes two bytes and would make it four.
    QTest::newRow("one per character") << u"tab.ü/x"_s << u"tab___x"_s;
}

void tst_RequestTabs::safeRequestTabIds()
{
    QFETCH(QString, id);
    QFETCH(QString, safe);
    QCOMPARE(QString::fromStdString(RequestTabs::safeRequestTabId(id.toStdString())), safe);
}

void tst_RequestTabs::stripButtons()
{
    storeTabs(u"t_a:42 t_b:b"_s, u"t_b"_s);
    // This copy gets a third tab with a numeric id and neither name nor request. The renderer
    // further down reads the stored entry instead, so its strip has three buttons where this list
    // has four: +, t_a, t_b and 7.
    Json data = *tabs().requestTabsData();
    data["tabs"].push_back(Json{{"id", 7}});
    const Json buttons = RequestTabs::requestTabsStripChildren(data);
    // The whole text is compared, so a member too many fails as well: the + button has no active
    // flag, no payload and no close command. Both buttons carry their command twice, directly and
    // inside "action".
    QCOMPARE(jsonText(buttons[0]),
             uR"({"type":"tabButton","id":"requestTabsPluginNewTabButton","text":"+",)"
             uR"("command":"requestTabsFixed.newTab","action":{"command":"requestTabsFixed.newTab"}})"_s);
    QCOMPARE(jsonText(buttons[2]),
             uR"({"type":"tabButton","id":"requestTabsPluginTabButton_t_b","text":"Beta",)"
             uR"("active":true,"command":"requestTabsFixed.switchTab","payload":{"tabId":"t_b"},)"
             uR"("action":{"command":"requestTabsFixed.switchTab","payload":{"tabId":"t_b"}},)"
             uR"("closeCommand":"requestTabsFixed.closeTab","closePayload":{"tabId":"t_b"},)"
             uR"("closeAction":{"command":"requestTabsFixed.closeTab","payload":{"tabId":"t_b"}}})"_s);
    QCOMPARE(lenientText(buttons[1], "active"), "false");
    QCOMPARE(lenientText(buttons[3], "text"), "Untitled Request");
    QCOMPARE(lenientText(buttons[3], "id"), "requestTabsPluginTabButton_7");

    const Json layout = json(R"({"type":"row","id":"requestTabsPluginStrip"})");
    const ViewNode strip = renderer->build(layout);
    QCOMPARE(strip.children.size(), std::size_t(3));
    for (const ViewNode &button : strip.children)
        QVERIFY(button.props.is<TabButtonProps>());
    const TabButtonProps &plus = strip.children[0].props.as<TabButtonProps>();
    const TabButtonProps &inactive = strip.children[1].props.as<TabButtonProps>();
    const TabButtonProps &active = strip.children[2].props.as<TabButtonProps>();
    QCOMPARE(plus.width, 40.0);
    QVERIFY(plus.plus);
    QVERIFY(!plus.closable);
    QCOMPARE(active.width, 176.0);
    QCOMPARE(active.labelWidth, 118.0);
    QVERIFY(active.closable);
    QVERIFY(!active.plus);
    // The active tab is marked by its border in the primary colour and a fill of its tint.
    const AppThemeTokens &theme = ThemeScope::of();
    QCOMPARE(active.border, std::optional(theme.primary));
    // Colours are packed as ARGB with alpha in the top byte. The mask drops the alpha of the
    // primary colour and 31 of 255 takes its place, about 12 percent: 0xFF336699 would become
    // 0x1F336699.
    QCOMPARE(active.fill->argb, (theme.primary.argb & 0x00FFFFFFu) | (31u << 24));
    QCOMPARE(inactive.border, std::optional(dividerColor(theme)));
    QCOMPARE(inactive.fill, std::optional(theme.surface));

    // A tab button a plugin places without a close command is narrower.
    const ViewNode placed = renderer->build(
        json(R"({"type":"tabButton","id":"mine","text":"Mine","command":"x"})"));
    QCOMPARE(placed.kind, "tabButton");
    QCOMPARE(placed.targetId, "mine");
    const TabButtonProps &mine = placed.props.as<TabButtonProps>();
    QCOMPARE(mine.width, 136.0);
    QCOMPARE(mine.labelWidth, 114.0);
    QCOMPARE(mine.label, "Mine");
    QVERIFY(!mine.closable);
}

void tst_RequestTabs::activeTabLabelFollowsTheActiveRequest()
{
    storeTabs(u"t_a:42 t_b:b"_s, u"t_b"_s);
    const Json stored = entry();
    const Json layout = json(R"({"type":"row","id":"requestTabsPluginStrip"})");
    // Builds the strip afresh on each call, so changes to the active request since the last
    // drawing can show. Index 0 is the + button and is skipped.
    const auto labels = [&] {
        const ViewNode strip = renderer->build(layout);
        QStringList shown;
        for (std::size_t i = 1; i < strip.children.size(); ++i)
            shown << QString::fromStdString(strip.children[i].props.as<TabButtonProps>().label);
        return shown;
    };
    QCOMPARE(labels(), (QStringList{u"Alpha"_s, u"Beta"_s}));
    // Another request selected in the tree: the active tab stands for it now.
    appState->selectRequest("c");
    QCOMPARE(labels(), (QStringList{u"Alpha"_s, u"Gamma"_s}));
    // A rename shows at the next drawing, without a tab switch.
    appState->activeRequest->name = "Gamma renamed";
    QCOMPARE(labels(), (QStringList{u"Alpha"_s, u"Gamma renamed"_s}));
    // Drawing writes nothing.
    QCOMPARE(jsonText(entry()), jsonText(stored));
    // Leaving the tab stores the request it stands for.
    QVERIFY(run(u"switch t_a"_s));
    // Until this step the entry still said Beta. Now t_b, the tab being left, takes the name of
    // the active request, and the entry agrees with what was drawn.
    QCOMPARE(tabNames(), (QStringList{u"Alpha"_s, u"Gamma renamed"_s}));
}

void tst_RequestTabs::taps_data()
{
    // A tap takes one of two routes, and each row fills in one of these columns. A fast operation
    // that succeeds is recorded as a step and runs no command; otherwise a command goes to the
    // manager, appears in runs, and no step is recorded.
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<bool>("closePart");
    QTest::addColumn<QString>("step");  // "<target> <command> <payload>", empty: none
    QTest::addColumn<QString>("runs");  // "<command> <payload>", empty: none
    QTest::addColumn<QString>("names"); // the tabs afterwards

    QTest::newRow("a placed button switches fast, its own id recorded")
        << R"({"type":"tabButton","id":"mine","command":"requestTabsFixed.switchTab","payload":{"tabId":"t_b"}})"_ba
        << false << uR"(mine requestTabsFixed.switchTab {"tabId":"t_b"})"_s << QString()
        << u"Alpha|Beta"_s;
    QTest::newRow("the target id comes first")
        << R"({"targetId":"their","id":"mine","command":"requestTabsFixed.switchTab","payload":{"tabId":"t_b"}})"_ba
        << false << uR"(their requestTabsFixed.switchTab {"tabId":"t_b"})"_s << QString()
        << u"Alpha|Beta"_s;
    // A node with neither targetId nor id is recorded under a fixed name: that of the + button for
    // a new tab, that of the strip for the switch and close rows below. A missing payload is
    // recorded as null.
    QTest::newRow("+ without an id")
        << R"({"text":"+","command":"requestTabsFixed.newTab"})"_ba << false
        << uR"(requestTabsPluginNewTabButton requestTabsFixed.newTab null)"_s << QString()
        << u"Alpha|Beta|New Request 3"_s;
    QTest::newRow("the action's switch")
        << R"({"action":{"command":"requestTabsFixed.switchTab","payload":{"tabId":"t_b"}}})"_ba
        << false << uR"(requestTabsPluginStrip requestTabsFixed.switchTab {"tabId":"t_b"})"_s
        << QString() << u"Alpha|Beta"_s;
    // No tab has the id "gone", so the fast switch is refused and the same command goes on to the
    // manager. When the node also has an action, as in the next row, the action is run in place of
    // the node's own command.
    QTest::newRow("a failed switch goes to the action runtime")
        << R"({"command":"requestTabsFixed.switchTab","payload":{"tabId":"gone"}})"_ba << false
        << QString() << uR"(requestTabsFixed.switchTab {"tabId":"gone"})"_s << u"Alpha|Beta"_s;
    QTest::newRow("a failed switch runs the node's action")
        << R"({"command":"requestTabsFixed.switchTab","payload":{"tabId":"gone"},"action":{"command":"demo.other","payload":{"n":1}}})"_ba
        << false << QString() << uR"(demo.other {"n":1})"_s << u"Alpha|Beta"_s;
    QTest::newRow("another command")
        << R"({"command":"demo.tab","payload":{"n":2}})"_ba << false << QString()
        << uR"(demo.tab {"n":2})"_s << u"Alpha|Beta"_s;
    QTest::newRow("close part")
        << R"({"closeCommand":"requestTabsFixed.closeTab","closePayload":{"tabId":"t_a"}})"_ba
        << true << uR"(requestTabsPluginStrip requestTabsFixed.closeTab {"tabId":"t_a"})"_s
        << QString() << u"Beta"_s;
    QTest::newRow("another close command goes to the action runtime")
        << R"({"id":"x","closeCommand":"demo.close","closePayload":{"tabId":"t_a"}})"_ba << true
        << QString() << uR"(demo.close {"tabId":"t_a"})"_s << u"Alpha|Beta"_s;
}

void tst_RequestTabs::taps()
{
    QFETCH(QByteArray, node);
    QFETCH(bool, closePart);
    QFETCH(QString, step);
    QFETCH(QString, runs);
    QFETCH(QString, names);
    storeTabs(u"t_a:42 t_b:b"_s, u"t_a"_s);
    // Answers for the commands the rows hand to the manager. switchTab is among them because a
    // refused fast switch is passed on under its own name.
    for (const char *command : {"requestTabsFixed.switchTab", "demo.other", "demo.tab", "demo.close"})
        manager->answers[command] = ScriptedCommandManager::Answer(Json());

    const Json tapped = json(node);
    if (closePart)
        awaitTask(tabs().tapClosePart(tapped));
    else
        awaitTask(tabs().tapButton(tapped));
    // The command may run after the tap's task has ended, so this keeps the event loop going until
    // one run is noted. Rows that expect none are covered by the last comparison of runs.
    if (!runs.isEmpty())
        QTRY_COMPARE(manager->runs.size(), std::size_t(1));

    QStringList recorded;
    for (const auto &[kind, fields] : steps) {
        QCOMPARE(kind, "command");
        QVERIFY(lenientFlag(fields, "notify"));
        QCOMPARE(jsonText(fields.at("node")), jsonText(tapped));
        recorded << QString::fromStdString(lenientText(fields, "targetId") + " " +
                                           lenientText(fields, "command") + " " +
                                           dumpJson(fields.at("payload")));
    }
    QCOMPARE(recorded.join(u'\n'), step);
    QStringList ran;
    for (const auto &[id, context] : manager->runs)
        ran << QString::fromStdString(id + " " + dumpJson(context.at("payload")));
    QCOMPARE(ran.join(u'\n'), runs);
    QCOMPARE(tabNames().join(u'|'), names);
}

void tst_RequestTabs::tapsDoNothingWhileLoading()
{
    storeTabs(u"t_a:42 t_b:b"_s, u"t_a"_s);
    manager->answers["demo.tab"] = ScriptedCommandManager::Answer(Json());
    const Json before = entry();
    // The nodes are made while loading, and the one for t_b works at the end of the test once
    // loading is false. Whether a tap counts is thus decided at the tap and not stored in the
    // node.
    appState->loading = true;
    const Json strip = RequestTabs::requestTabsStripChildren(*tabs().requestTabsData());
    awaitTask(tabs().tapButton(strip[0]));
    awaitTask(tabs().tapButton(strip[2]));
    awaitTask(tabs().tapClosePart(strip[1]));
    awaitTask(tabs().tapButton(json(R"({"command":"demo.tab"})")));
    // A command could still start after the awaited tasks, so the event loop gets a moment before
    // runs is checked for being empty.
    QTest::qWait(10);
    QCOMPARE(jsonText(entry()), jsonText(before));
    QVERIFY(manager->runs.empty());
    QVERIFY(steps.empty());
    QCOMPARE(renderer->requestTabsRevision(), 0);
    // The buttons say so to their widgets.
    const ViewNode view = renderer->build(json(R"({"type":"row","id":"requestTabsPluginStrip"})"));
    QVERIFY(!view.children.at(1).props.as<TabButtonProps>().enabled);

    appState->loading = false;
    awaitTask(tabs().tapButton(strip[2]));
    QCOMPARE(activeTabName(), u"Beta"_s);
}

// The tab state and the requests that new tabs added are saved with the workspace.
void tst_RequestTabs::tabStateSurvivesARestart()
{
    QTemporaryDir dir;
    qputenv("OSTREVAN_SUPPORT_DIR", dir.path().toUtf8());
    // The store is shared by both app states and outlives the first, so the second one loads what
    // the first one saved, as after a restart.
    auto store = std::make_shared<FakePreferencesStore>();
    Json tabState;
    std::string newRequestId;
    {
        // Destroyed in reverse order at the end of the block: the renderer, then the host, then
        // the app state they were given, all before the second app state exists.
        AppState saved(store);
        saved.applySnapshot(json(workspace));
        ScriptedCommandManager host(saved);
        ComposedRenderer state(saved, host, [] {});
        QVERIFY(awaitTask(state.composition.requestViews.tabs.newRequestTabFast()));
        saved.activeRequest->url = "https://typed.test";
        // The url was changed past the tab operations, so the sync copies it into the active tab's
        // request before the entry is saved.
        state.composition.requestViews.tabs.syncActiveRequestIntoFastTab();
        QVERIFY(saved.hasUnsavedChanges());
        // The save runs later from the event loop, so the test sees unsaved changes first and then
        // waits for them to go. The values to compare are read after that.
        QTRY_VERIFY(!saved.hasUnsavedChanges());
        tabState = saved.pluginData.at(tabsKey);
        newRequestId = saved.activeRequest->id;
    }
    AppState loaded(store);
    awaitTask(loaded.load());
    QCOMPARE(jsonText(loaded.pluginData.at(tabsKey)), jsonText(tabState));
    QCOMPARE(loaded.activeRequest->id, newRequestId);
    QCOMPARE(loaded.activeRequest->url, "https://typed.test");
    QCOMPARE(loaded.activeCollection->id, "c1");
    QVERIFY(storedInTree(loaded, loaded.activeRequest));
    // Alpha, Beta and the new request; Gamma is in a folder and does not count in this list.
    QCOMPARE(loaded.collections[0]->requests.size(), std::size_t(3));
    qunsetenv("OSTREVAN_SUPPORT_DIR");
}

QTEST_GUILESS_MAIN(tst_RequestTabs)
#include "tst_request_tabs.moc"
