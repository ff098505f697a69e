#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/GlobalInput.h"
#include "plugins/PluginBus.h"
#include "plugins/PluginManager.h"
#include "plugins/TransformContext.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "support/TransformPlugins.h"

#include <QCoroFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Records which plugins it transforms; transforms wait while `gate` is unfinished, and the next
// `failures` of them throw.
class ProbedPluginManager : public PluginManager
{
public:
    using PluginManager::appDefinitionBuilder;
    using PluginManager::PluginManager;

    ~ProbedPluginManager() override { *alive = false; }

    QStringList transformed;
    std::shared_ptr<QPromise<void>> gate;
    // False once the manager is gone: a transform that waited at the gate past that hands the
    // definition back as it got it and touches nothing of the manager.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    int failures = 0;
    // Runs before each transform, with the plugin's id.
    std::function<void(const std::string &)> beforeTransform;

    // Every transform goes through the probe below, one at a time.
    QCoro::Task<ChainedTransforms> runTransformChain(PluginList, Json) override
    {
        co_return ChainedTransforms{};
    }

    QCoro::Task<Json> runTransformApp(PluginPackagePtr package, Json definition) override
    {
        transformed << QString::fromStdString(package->id());
        if (beforeTransform)
            beforeTransform(package->id());
        if (gate) {
            const QFuture<void> opened = gate->future();
            const std::shared_ptr<bool> stillAlive = alive;
            co_await opened;
            if (!*stillAlive)
                co_return definition;
        }
        if (failures > 0) {
            --failures;
            throw Failure("transform broke");
        }
        co_return co_await PluginManager::runTransformApp(std::move(package),
                                                          std::move(definition));
    }
};

const Json *rightPanelOf(const Json &definition)
{
    const Json *layout = findMember(definition, "layout");
    const Json *children = layout ? findMember(*layout, "children") : nullptr;
    if (!children || !children->is_array() || children->size() < 3)
        return nullptr;
    const Json &panel = children->at(2);
    return findMember(panel, "id") && panel.at("id") == "rightPanel" ? &panel : nullptr;
}

QStringList rightPanelIds(const Json &definition)
{
    QStringList ids;
    if (const Json *panel = rightPanelOf(definition)) {
        for (const Json &child : panel->at("children"))
            ids << QString::fromStdString(child.value("id", std::string()));
    }
    return ids;
}

// Appends its node, whose text shows the plugin data count, and one more node until a count is
// stored; the title shows the count too.
const char *const statusTransform = R"((app, api) => {
  const data = app.pluginData.status || {};
  app.title = 'count ' + data.count;
  api.ui.append(app, 'rightPanel', {type: 'text', id: 'status', text: 'count ' + data.count});
  if (!data.count) api.ui.append(app, 'rightPanel', {type: 'text', id: 'first'});
})";
// The text of the node inside the right-panel accordion with that id.
QString wrappedText(const Json &definition, const std::string &accordionId)
{
    if (const Json *panel = rightPanelOf(definition)) {
        for (const Json &child : panel->at("children")) {
            if (child.value("id", std::string()) == accordionId)
                return QString::fromStdString(child.at("children").at(0).value("text", ""));
        }
    }
    return {};
}

const char *const otherTransform =
    "(app, api) => { api.ui.append(app, 'rightPanel', {type: 'text', id: 'otherNode'}); }";

} // namespace

// When the debounced rebuild and the incremental refresh run, and what the refresh merges.
class tst_AppDefinitionRefresh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void burstOfRequestsGivesOneRebuild();
    void delays_data();
    void delays();
    void bothWaitForAQuietMoment_data();
    void bothWaitForAQuietMoment();
    void requestDuringARunGivesOneMorePass();
    void aFailedRebuildEndsItsLoop();
    void refreshMergesThePluginsRightPanelNodes();
    void refreshOfADisabledPluginPublishesTheSameDefinition();
    void aRebuildDuringARefreshIsNotOverwritten_data();
    void aRebuildDuringARefreshIsNotOverwritten();
    void missingRightPanelFallsBackToAFullRebuild_data();
    void missingRightPanelFallsBackToAFullRebuild();
    void nothingAfterDispose();
    void aRebuildWhoseHostIsGoneUnwindsWithoutIt();
    void eachTransformSeesTheWorkspaceAsItIsThen();
    void aLargeEntryOnTheBusFollowsItsChanges();
    void eachResponseReachesTheTransformsWhole();
    void thePluginDataCopiesOfTheBodyReachTheTransforms();

private:
    void load(const Json &packages);
    PluginPackagePtr plugin(const std::string &id) const;
    // Rebuilds and reads what the plugins "first" and "second" show in their cards.
    QStringList rebuildAndReadCards()
    {
        awaitTask(manager->rebuildAppDefinition());
        const Json &definition = manager->appDefinition();
        return QStringList{wrappedText(definition, "firstAccordion"),
                           wrappedText(definition, "secondAccordion")};
    }
    QStringList linesStarting(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : logLines) {
            if (line.startsWith(prefix))
                found << line;
        }
        return found;
    }

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<QTemporaryDir> supportDir;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<ProbedPluginManager> manager;
    QStringList logLines;
};

void tst_AppDefinitionRefresh::init()
{
    manager.reset();
    clock.reset();
    clock = std::make_unique<FakeClock>();
    setLastGlobalInputAt(0);
    supportDir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<ProbedPluginManager>(*state, prefs);
    logLines.clear();
    setLogSink([this](const std::string &line) { logLines << QString::fromStdString(line); });
}

void tst_AppDefinitionRefresh::cleanup()
{
    manager.reset();
    setLogSink(nullptr);
}

void tst_AppDefinitionRefresh::load(const Json &packages)
{
    prefs->values["plugins"] = packages;
    awaitTask(manager->loadPlugins());
    manager->transformed.clear();
}

PluginPackagePtr tst_AppDefinitionRefresh::plugin(const std::string &id) const
{
    for (const PluginPackagePtr &package : manager->listPlugins()) {
        if (package->id() == id)
            return package;
    }
    return nullptr;
}

void tst_AppDefinitionRefresh::burstOfRequestsGivesOneRebuild()
{
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);
    for (int i = 0; i < 10; ++i)
        manager->scheduleRebuildAppDefinition();
    QCOMPARE(manager->appDefinitionBuilder().pendingRebuildDelay(), std::optional(80ms));
    QTRY_COMPARE(published.count(), 1);
    QTest::qWait(150);
    QCOMPARE(published.count(), 1);
    QCOMPARE(manager->appDefinitionBuilder().pendingRebuildDelay(), std::nullopt);
}

void tst_AppDefinitionRefresh::delays_data()
{
    QTest::addColumn<bool>("robotRun");
    QTest::addColumn<bool>("recentInput");
    QTest::addColumn<int>("givenMs"); // < 0: none given
    QTest::addColumn<int>("rebuildMs");
    QTest::addColumn<int>("refreshMs");

    QTest::newRow("quiet") << false << false << -1 << 80 << 32;
    QTest::newRow("recent input") << false << true << -1 << 80 << 80;
    QTest::newRow("robot run") << true << false << -1 << 32 << 32;
    QTest::newRow("robot run and recent input") << true << true << -1 << 32 << 32;
    QTest::newRow("a given delay is used unchanged") << true << true << 120 << 120 << 120;
}

void tst_AppDefinitionRefresh::delays()
{
    QFETCH(bool, robotRun);
    QFETCH(bool, recentInput);
    QFETCH(int, givenMs);
    QFETCH(int, rebuildMs);
    QFETCH(int, refreshMs);
    if (robotRun)
        state->pluginData["uiRobotLastRun"] = json(R"({"status":"running"})");
    if (recentInput)
        setLastGlobalInputAt(clock->nowMicros() - 50'000);
    std::optional<std::chrono::milliseconds> given;
    if (givenMs >= 0)
        given = std::chrono::milliseconds(givenMs);
    PluginManifest manifest;
    manifest.id = "p";
    manager->scheduleRebuildAppDefinition(given);
    manager->schedulePluginAppDefinitionRefresh(std::make_shared<PluginPackage>(manifest, ""),
                                                given);
    QCOMPARE(manager->appDefinitionBuilder().pendingRebuildDelay(), std::optional(std::chrono::milliseconds(rebuildMs)));
    QCOMPARE(manager->appDefinitionBuilder().pendingPluginRefreshDelay(),
             std::optional(std::chrono::milliseconds(refreshMs)));
}

void tst_AppDefinitionRefresh::bothWaitForAQuietMoment_data()
{
    QTest::addColumn<bool>("robotRun"); // else recent input
    QTest::newRow("recent input") << false;
    QTest::newRow("robot run") << true;
}

void tst_AppDefinitionRefresh::bothWaitForAQuietMoment()
{
    QFETCH(bool, robotRun);
    load(Json::array({storedTransformPlugin("status", "Status", 1, statusTransform)}));
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);
    if (robotRun)
        state->pluginData["uiRobotLastRun"] = json(R"({"status":"running"})");
    else
        setLastGlobalInputAt(
            clock->nowMicros()); // the fake clock stands still: input stays recent
    manager->scheduleRebuildAppDefinition();
    manager->schedulePluginAppDefinitionRefresh(plugin("status"));

    QTest::qWait(200); // several firings, each re-arming for 32 ms
    QCOMPARE(published.count(), 0);
    QCOMPARE(manager->transformed, QStringList());
    QCOMPARE(manager->appDefinitionBuilder().pendingRebuildDelay(), std::optional(32ms));
    QCOMPARE(manager->appDefinitionBuilder().pendingPluginRefreshDelay(), std::optional(32ms));

    if (robotRun)
        state->pluginData["uiRobotLastRun"] = json(R"({"status":"done"})");
    else
        clock->advanceMillis(120);
    // Both start at the quiet moment, the rebuild first. It already runs the plugin over its
    // data, so the refresh, which started from the definition before it, publishes nothing.
    QTRY_COMPARE(linesStarting(u"PLUGIN INCREMENTAL REFRESH SUPERSEDED ids=status "_s).size(), 1);
    QTRY_COMPARE(published.count(), 1);
    QTest::qWait(100);
    QCOMPARE(published.count(), 1);
    QCOMPARE(manager->transformed, QStringList({u"status"_s, u"status"_s}));
}

void tst_AppDefinitionRefresh::requestDuringARunGivesOneMorePass()
{
    load(Json::array({storedTransformPlugin("status", "Status", 1, statusTransform)}));
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);
    manager->gate = std::make_shared<QPromise<void>>();
    manager->gate->start();

    manager->scheduleRebuildAppDefinition();
    QTRY_COMPARE(manager->transformed.size(), 1); // the first pass waits at the gate
    manager->scheduleRebuildAppDefinition();
    QTRY_VERIFY(!manager->appDefinitionBuilder().pendingRebuildDelay()); // its timer fired and joined the running loop
    QCOMPARE(manager->transformed.size(), 1);
    QCOMPARE(published.count(), 0);

    manager->gate->finish();
    QTRY_COMPARE(published.count(), 2);
    QTest::qWait(150);
    QCOMPARE(published.count(), 2);
    QCOMPARE(manager->transformed.size(), 2);

    // The loop has ended: the next request starts a new one.
    manager->scheduleRebuildAppDefinition();
    QTRY_COMPARE(published.count(), 3);
}

void tst_AppDefinitionRefresh::aFailedRebuildEndsItsLoop()
{
    load(Json::array({storedTransformPlugin("status", "Status", 1, statusTransform)}));
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);
    const Json before = manager->appDefinition();
    manager->failures = 1;
    manager->scheduleRebuildAppDefinition();
    QTRY_COMPARE(linesStarting(u"Rebuilding the app definition failed: "_s).size(), 1);
    QCOMPARE(published.count(), 0);
    QCOMPARE(jsonText(manager->appDefinition()), jsonText(before));

    manager->scheduleRebuildAppDefinition();
    QTRY_COMPARE(published.count(), 1);
}

void tst_AppDefinitionRefresh::refreshMergesThePluginsRightPanelNodes()
{
    load(Json::array({storedTransformPlugin("other", "Other", 1, otherTransform),
                      storedTransformPlugin("status", "Status", 2, statusTransform)}));
    const QStringList wrappers = {u"otherNodeAccordion"_s, u"statusAccordion"_s,
                                  u"firstAccordion"_s};
    QCOMPARE(rightPanelIds(manager->appDefinition()), wrappers);
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);

    state->setPluginData("status", json(R"({"count":2})"));
    manager->schedulePluginAppDefinitionRefresh(plugin("status"));
    manager->schedulePluginAppDefinitionRefresh(plugin("other"));
    QTRY_COMPARE(published.count(), 1);
    QTest::qWait(100);
    QCOMPARE(published.count(), 1);

    // One pass for both, in plugin order.
    QCOMPARE(manager->transformed, QStringList({u"other"_s, u"status"_s}));
    QCOMPARE(linesStarting(u"PLUGIN INCREMENTAL REFRESH START"_s),
             QStringList({u"PLUGIN INCREMENTAL REFRESH START ids=other,status"_s}));
    QCOMPARE(linesStarting(u"PLUGIN INCREMENTAL REFRESH DONE ids=other,status elapsedMs="_s).size(),
             1);

    // Each node stays where it was, once, with its new content; the node that the plugin no
    // longer makes stays, and the title (outside the right panel) waits for a full rebuild.
    const Json &definition = manager->appDefinition();
    QCOMPARE(rightPanelIds(definition), wrappers);
    QCOMPARE(jsonText(rightPanelOf(definition)->at("children").at(1)), jsonText(json(R"(
  {"type":"accordion","id":"statusAccordion","targetId":"statusAccordion","title":"Status",
   "pluginId":"status","pluginName":"Status","expanded":true,
   "children":[{"type":"text","id":"status","text":"count 2","pluginId":"status","pluginName":"Status"}]})")));
    QCOMPARE(jsonText(definition.at("title")), u"\"count undefined\""_s);
}

void tst_AppDefinitionRefresh::refreshOfADisabledPluginPublishesTheSameDefinition()
{
    load(Json::array({storedTransformPlugin("other", "Other", 1, otherTransform),
                      storedTransformPlugin("status", "Status", 2, statusTransform)}));
    awaitTask(manager->togglePlugin("status"));
    manager->transformed.clear();
    const Json before = manager->appDefinition();
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);

    manager->schedulePluginAppDefinitionRefresh(plugin("status"));
    QTRY_COMPARE(published.count(), 1);
    QCOMPARE(manager->transformed, QStringList());
    QCOMPARE(jsonText(manager->appDefinition()), jsonText(before));
}

void tst_AppDefinitionRefresh::aRebuildDuringARefreshIsNotOverwritten_data()
{
    QTest::addColumn<bool>("rebuildFirst"); // the rebuild starts before the refresh request
    QTest::addColumn<QStringList>("transformed");
    QTest::addColumn<QStringList>("rightPanel");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("publications");

    // It ran the plugin over the new data already: the refresh publishes nothing.
    QTest::newRow("a rebuild started after the request")
        << false << QStringList({u"status"_s, u"status"_s, u"other"_s})
        << QStringList({u"statusAccordion"_s, u"otherNodeAccordion"_s, u"noticeAccordion"_s})
        << u"count 2"_s << 1;
    // It ran the plugin before the data changed: the refresh runs again over its definition.
    QTest::newRow("a rebuild started before the request")
        << true << QStringList({u"status"_s, u"other"_s, u"status"_s, u"status"_s})
        << QStringList({u"statusAccordion"_s, u"firstAccordion"_s, u"otherNodeAccordion"_s,
                        u"noticeAccordion"_s})
        << u"count undefined"_s << 2;
}

void tst_AppDefinitionRefresh::aRebuildDuringARefreshIsNotOverwritten()
{
    QFETCH(bool, rebuildFirst);
    QFETCH(QStringList, transformed);
    QFETCH(QStringList, rightPanel);
    QFETCH(QString, title);
    QFETCH(int, publications);
    load(Json::array({storedTransformPlugin("status", "Status", 1, statusTransform),
                      storedTransformPlugin("other", "Other", 2, otherTransform)}));
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);
    // Only a full rebuild shows this card.
    state->setPluginData("notice", json(R"({"type":"card","id":"notice","title":"Notice"})"));

    std::optional<QCoro::Task<>> rebuild;
    const auto rebuildGate = std::make_shared<QPromise<void>>();
    rebuildGate->start();
    if (rebuildFirst) {
        rebuild = manager->rebuildAppDefinition(); // its first transform runs at once
        manager->gate = rebuildGate;
        QTRY_COMPARE(manager->transformed.size(), 2); // the second one waits
    }
    state->setPluginData("status", json(R"({"count":2})"));
    const auto refreshGate = std::make_shared<QPromise<void>>();
    refreshGate->start();
    manager->gate = refreshGate;
    manager->schedulePluginAppDefinitionRefresh(plugin("status"));
    QTRY_COMPARE(manager->transformed.size(), rebuildFirst ? 3 : 1); // the pass is held

    manager->gate.reset();
    if (!rebuildFirst)
        rebuild = manager->rebuildAppDefinition();
    rebuildGate->finish();
    awaitTask(std::move(*rebuild));
    QCOMPARE(published.count(), 1);
    refreshGate->finish();

    QTRY_COMPARE(published.count(), publications);
    QTest::qWait(100);
    QCOMPARE(published.count(), publications);
    QCOMPARE(manager->transformed, transformed);
    for (const QList<QVariant> &signal : published)
        QVERIFY(rightPanelIds(signal.at(0).value<Json>()).contains(u"noticeAccordion"_s));
    const Json &definition = manager->appDefinition();
    QCOMPARE(rightPanelIds(definition), rightPanel);
    QCOMPARE(wrappedText(definition, "statusAccordion"), u"count 2"_s);
    QCOMPARE(QString::fromStdString(definition.value("title", "")), title);
}

void tst_AppDefinitionRefresh::missingRightPanelFallsBackToAFullRebuild_data()
{
    QTest::addColumn<bool>("missingAlready"); // else only the plugin's new build lacks it
    QTest::addColumn<int>("transforms");
    QTest::newRow("the current definition has no right panel") << true << 1;
    QTest::newRow("the plugin's own build has none") << false << 2;
}

void tst_AppDefinitionRefresh::missingRightPanelFallsBackToAFullRebuild()
{
    QFETCH(bool, missingAlready);
    QFETCH(int, transforms);
    state->setPluginData("hider", json(missingAlready ? R"({"hide":true})" : R"({"hide":false})"));
    const std::string hider = R"((app, api) => {
  api.ui.append(app, 'rightPanel', {type: 'text', id: 'hiderNode'});
  if (app.pluginData.hider.hide) api.ui.remove(app, 'rightPanel');
})";
    load(Json::array({storedTransformPlugin("other", "Other", 1, otherTransform),
                      storedTransformPlugin("hider", "Hider", 2, hider)}));
    QCOMPARE(rightPanelOf(manager->appDefinition()) == nullptr, missingAlready);
    const Json before = manager->appDefinition();
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);

    state->setPluginData("hider", json(R"({"hide":true})"));
    manager->schedulePluginAppDefinitionRefresh(plugin("hider"));
    QTRY_COMPARE(published.count(), 2);
    QCOMPARE(jsonText(published.at(0).at(0).value<Json>()), jsonText(before));
    QCOMPARE(manager->transformed.size(), transforms + 1); // the full rebuild ran both plugins
    QVERIFY(!rightPanelOf(manager->appDefinition()));
}

void tst_AppDefinitionRefresh::nothingAfterDispose()
{
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);
    manager->dispose();
    PluginManifest manifest;
    manifest.id = "p";
    manager->scheduleRebuildAppDefinition();
    manager->schedulePluginAppDefinitionRefresh(std::make_shared<PluginPackage>(manifest, ""));
    QCOMPARE(manager->appDefinitionBuilder().pendingRebuildDelay(), std::nullopt);
    QCOMPARE(manager->appDefinitionBuilder().pendingPluginRefreshDelay(), std::nullopt);
    QTest::qWait(120);
    QCOMPARE(published.count(), 0);
}

// A transform that answers after its host was destroyed ends the rebuild without touching the
// builder the host took with it.
void tst_AppDefinitionRefresh::aRebuildWhoseHostIsGoneUnwindsWithoutIt()
{
    load(Json::array({storedTransformPlugin("status", "Status", 1, statusTransform),
                      storedTransformPlugin("other", "Other", 2, otherTransform)}));
    manager->gate = std::make_shared<QPromise<void>>();
    manager->gate->start();
    const std::shared_ptr<QPromise<void>> gate = manager->gate;
    const std::shared_ptr<bool> alive = manager->alive;
    manager->scheduleRebuildAppDefinition();
    QTRY_COMPARE(manager->transformed.size(), 1); // the rebuild waits in its first transform

    manager.reset();
    QVERIFY(!*alive);
    gate->finish();
    QTest::qWait(50); // the rebuild resumes, sees its host gone and unwinds
}

void tst_AppDefinitionRefresh::eachTransformSeesTheWorkspaceAsItIsThen()
{
    // Each plugin shows what it was given in a node of its own.
    const auto shows = [](const std::string &id) {
        return "(app, api) => { api.ui.append(app, 'rightPanel', {type: 'text', id: '" + id +
               "', text: JSON.stringify([app.pluginData.note, app.appData.extra, "
               "app.state.response.body, app.state.pluginData.note, app.state.loading])}); }";
    };
    state->pluginData = Json{{"note", "one"}};
    state->response = ApiResponse(200, {}, "before");
    load(Json::array({storedTransformPlugin("first", "First", 1, shows("first")),
                      storedTransformPlugin("second", "Second", 2, shows("second"))}));
    const auto rebuild = [this] { return rebuildAndReadCards(); };

    // What changes between two transforms of one rebuild reaches the second.
    manager->beforeTransform = [&](const std::string &id) {
        if (id != "second")
            return;
        state->pluginData["note"] = "two";
        state->response.body = "after";
        state->loading = true;
    };
    QCOMPARE(rebuild(), QStringList({uR"(["one",null,"before","one",false])"_s,
                                     uR"(["two",null,"after","two",true])"_s}));
    // The definition holds the context the last transform handed back.
    for (const char *view : {"pluginData", "appData", "appdata"})
        QVERIFY2(manager->appDefinitionContextMember(view) == Json({{"note", "two"}}), view);
    const Json handedBack = manager->appDefinitionContextMember("state");
    QCOMPARE(jsonText(handedBack.at("response").at("body")), u"\"after\""_s);
    QVERIFY(handedBack.at("pluginData") == Json({{"note", "two"}}));

    // Nothing changed: the same again. Then an entry joins and the response changes: both
    // transforms see them; an entry plugin code never sees changes nothing.
    manager->beforeTransform = nullptr;
    QCOMPARE(rebuild(), QStringList({uR"(["two",null,"after","two",true])"_s,
                                     uR"(["two",null,"after","two",true])"_s}));
    state->pluginData["extra"] = 3;
    state->pluginData["uiTargetRegistry"] = Json{{"hidden", true}};
    state->response.body = "third";
    state->loading = false;
    QCOMPARE(rebuild(), QStringList({uR"(["two",3,"third","two",false])"_s,
                                     uR"(["two",3,"third","two",false])"_s}));
    QVERIFY(!manager->appDefinitionContextMember("pluginData").contains("uiTargetRegistry"));
}

void tst_AppDefinitionRefresh::aLargeEntryOnTheBusFollowsItsChanges()
{
    // A text of 100 KB, shown on the bus and in the plugin data; each plugin shows its length
    // and its last letter as it read them on both.
    const auto shows = [](const std::string &id) {
        return "(app, api) => { const a = app.pluginBus.variables.big, b = app.pluginData.big; "
               "api.ui.append(app, 'rightPanel', {type: 'text', id: '" +
               id + "', text: [a.length, a.slice(-1), b.length, b.slice(-1)].join(' ')}); }";
    };
    const auto big = [](char last) { return std::string(100 * 1024 - 1, 'a') + last; };
    state->pluginData = Json{{"big", big('x')}};
    load(Json::array({storedTransformPlugin("first", "First", 1, shows("first")),
                      storedTransformPlugin("second", "Second", 2, shows("second"))}));
    const auto rebuild = [this] { return rebuildAndReadCards(); };
    QCOMPARE(rebuild(), QStringList({u"102400 x 102400 x"_s, u"102400 x 102400 x"_s}));
    QCOMPARE(rebuild(), QStringList({u"102400 x 102400 x"_s, u"102400 x 102400 x"_s}));

    // Changed between the two transforms, to a text of the same length: the second sees it on
    // the bus too, and the published definition holds it.
    manager->beforeTransform = [&](const std::string &id) {
        if (id == "second")
            state->pluginData["big"] = big('y');
    };
    QCOMPARE(rebuild(), QStringList({u"102400 x 102400 x"_s, u"102400 y 102400 y"_s}));
    manager->beforeTransform = nullptr;
    QVERIFY(manager->appDefinitionContextMember("pluginBus").at("variables").at("big") == big('y'));
    QVERIFY(manager->appDefinitionContextMember("pluginData").at("big") == big('y'));
    state->pluginData["big"] = big('z');
    QCOMPARE(rebuild(), QStringList({u"102400 z 102400 z"_s, u"102400 z 102400 z"_s}));
    QVERIFY(manager->appDefinitionContextMember("pluginBus").at("variables").at("big") == big('z'));
}

void tst_AppDefinitionRefresh::eachResponseReachesTheTransformsWhole()
{
    // A header large enough to travel as a text of its own, and a body of either size, new with
    // each response: every rebuild shows the response of its own time.
    const auto shows = [](const std::string &id) {
        return "(app, api) => { const r = app.state.response, h = r.headers['x-big']; "
               "api.ui.append(app, 'rightPanel', {type: 'text', id: '" +
               id +
               "', text: [r.statusCode, h[0], h.length, r.body[0], r.body.length].join(' ')}); }";
    };
    load(Json::array({storedTransformPlugin("first", "First", 1, shows("first")),
                      storedTransformPlugin("second", "Second", 2, shows("second"))}));
    int status = 200;
    for (const std::size_t bodyBytes : {std::size_t(10), std::size_t(100 * 1024)}) {
        for (const char letter : {'a', 'b', 'c', 'a'}) {
            state->response = ApiResponse(status++, {{"x-big", std::string(5000, letter)}},
                                          std::string(bodyBytes, char(letter + 10)));
            const QString expected = QString::number(status - 1) + u' ' + QChar(letter) +
                                     u" 5000 "_s + QChar(letter + 10) + u' ' +
                                     QString::number(bodyBytes);
            QCOMPARE(rebuildAndReadCards(), QStringList({expected, expected}));
        }
    }
    // The same response again, in a block of its own, shows the same.
    state->response = ApiResponse(state->response.statusCode, state->response.headers,
                                  std::string(state->response.body.str()));
    const QStringList again = rebuildAndReadCards();
    QCOMPARE(again.size(), 2);
    QVERIFY2(again.front().endsWith(u" 102400"_s), qPrintable(again.front()));
}

void tst_AppDefinitionRefresh::thePluginDataCopiesOfTheBodyReachTheTransforms()
{
    // What the send keeps in plugin data: the body, and the response with it. Each view of the
    // plugin data gives the scripts the copies as the plugin data holds them, whether or not they
    // are the workspace's body.
    const auto shows = [](const std::string &id) {
        return "(app, api) => { const d = app.pluginData, b = d.lastResponseBody; "
               "api.ui.append(app, 'rightPanel', {type: 'text', id: '" +
               id +
               "', text: [b[0], b.length, app.appData.lastResponse.body[0], "
               "app.state.pluginData.lastResponseBody[0], app.state.response.body[0], d.note]"
               ".join(' ')}); }";
    };
    load(Json::array({storedTransformPlugin("first", "First", 1, shows("first")),
                      storedTransformPlugin("second", "Second", 2, shows("second"))}));
    const std::size_t bytes = 100 * 1024;
    const auto text = [bytes](char letter) { return std::string(bytes, letter); };
    const auto respond = [this](const std::string &body) {
        state->response = ApiResponse(200, {{"content-type", "text/plain"}}, body);
    };
    const auto keep = [this](const std::string &body, const Json &response, const char *note) {
        state->pluginData =
            Json{{"lastResponseBody", body}, {"lastResponse", response}, {"note", note}};
    };
    const auto expect = [bytes](char body, char inResponse, char inState, const char *note) {
        const QString line = QChar(body) + u' ' + QString::number(bytes) + u' ' +
                             QChar(inResponse) + u' ' + QChar(body) + u' ' + QChar(inState) + u' ' +
                             QString::fromUtf8(note);
        return QStringList({line, line});
    };

    respond(text('a'));
    keep(text('a'), state->response.toJson(), "one");
    QCOMPARE(rebuildAndReadCards(), expect('a', 'a', 'a', "one"));
    // A new response, kept in plugin data.
    respond(text('b'));
    keep(text('b'), state->response.toJson(), "two");
    QCOMPARE(rebuildAndReadCards(), expect('b', 'b', 'b', "two"));
    // The same response again, in a block of its own; another member of an entry changes.
    respond(text('b'));
    Json response = state->response.toJson();
    response["statusCode"] = 201;
    keep(text('b'), response, "three");
    QCOMPARE(rebuildAndReadCards(), expect('b', 'b', 'b', "three"));
    QCOMPARE(jsonText(manager->appDefinitionContextMember("pluginData")["lastResponse"]),
             jsonText(response));
    // Plugin data holding another text than the workspace's body.
    keep(text('z'), state->response.toJson(), "four");
    QCOMPARE(rebuildAndReadCards(), expect('z', 'b', 'b', "four"));
    // A new response that plugin data does not keep.
    respond(text('c'));
    keep(text('b'), Json{{"body", text('b')}}, "five");
    QCOMPARE(rebuildAndReadCards(), expect('b', 'b', 'c', "five"));

    // The context keeps no copy of the body where the plugin data holds the workspace's.
    respond(text('d'));
    keep(text('d'), state->response.toJson(), "six");
    PluginBus bus(*state);
    TransformContext context(*state, bus);
    const TransformContextValues &values = context.current();
    QVERIFY(values.pluginData.at("lastResponseBody").is_null());
    QVERIFY(values.pluginData.at("lastResponse").at("body").is_null());
    QCOMPARE(values.bodyPlaces.size(), std::size_t(2));
    QVERIFY(values.pluginDataBody.sameBlockAs(state->response.body));
    QVERIFY(values.pluginDataWithBody() == state->pluginData);
}

QTEST_GUILESS_MAIN(tst_AppDefinitionRefresh)
#include "tst_app_definition_refresh.moc"
