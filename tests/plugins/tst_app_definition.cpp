/*
 * Feeds small JavaScript transforms to a PluginManager and checks the app definition it publishes
 * and the failures it logs. A test stores plugin packages in a fake preferences store, lets the
 * manager load them and build the definition, then reads the result back as JSON. The fixture
 * shares one state, one preferences store and one list of captured log lines between the helpers
 * and the tests, and init() renews them so that nothing carries over. Scripts run in the plugin
 * worker unless a test switches to synchronous mode, which has to happen before the load that
 * should use it. Where a test needs its own time bounds, it sets them between making the manager
 * and loading the plugins.
 */
#include "common/DebugLog.h"
#include "common/FileWrites.h"
#include "plugins/BaseAppDefinition.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "support/TransformPlugins.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Gives the children of the third node in the root layout, which is the right panel; the main
// panel is the node before it, at index 1. at() throws when a level is missing, so a changed
// layout stops the test instead of giving an empty list. The result is a reference into
// `definition` and lives no longer than it does.
const Json &rightPanelChildren(const Json &definition)
{
    return definition.at("layout").at("children").at(2).at("children");
}

} // namespace

// The app definition build with real plugin scripts in the plugin worker.
class tst_AppDefinition : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each test function, and again for each data
    // row. A slot whose name ends in _data supplies the rows for the slot of the same name without
    // that ending.
    void init();
    void cleanup();
    void noPluginGivesTheBaseDefinition();
    void transforms_data();
    void transforms();
    void rightPanelWrappers();
    void aFailingPluginIsSkipped_data();
    void aFailingPluginIsSkipped();
    void disabledPluginsAndDataPanels();
    void noSecretOrRuntimeOnlyEntryReachesAScript();
    void anOversizedEntryReachesTransformsAsAMarker();
    void aResponseOfMegabytesPassesEveryTransform();
    void topLevelDeclarationsSurviveRebuilds();
    void scriptsWithoutTheWorkerCarryTheHelpers();
    void tamperingPluginCannotChangeOthers_data();
    void tamperingPluginCannotChangeOthers();
    void helpersReportedMissingAreLoadedAgainOnce();
    void deepResultFailsOnlyItsPlugin_data();
    void deepResultFailsOnlyItsPlugin();
    void deepStateFileLeavesTheProgramRunning();
    void workerAndEmbeddedInputsGiveOneDefinition_data();
    void workerAndEmbeddedInputsGiveOneDefinition();
    void chainedRebuildMatchesOneTransformAtATime_data();
    void chainedRebuildMatchesOneTransformAtATime();
    void eachChainedTransformHasItsOwnTime();
    void aTransformPastItsTimeFailsAloneAndRunsOnce();

private:
    // A manager loaded from a store holding `packages`.
    void load(const Json &packages);
    // Picks the captured log lines that contain the text "transformApp failed". An empty list is
    // how the tests state that no transform failed, so the check depends on init() having
    // installed the log sink.
    QStringList failureLines() const { return logLines.filter(u"transformApp failed"_s); }
    // The plugins named in the failure lines, in order.
    QStringList failedPlugins() const;

    // Members are destroyed in reverse order, so the manager goes before the state it was given by
    // reference and before the preferences store and the directory.
    std::unique_ptr<QTemporaryDir> supportDir;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<PluginManager> manager;
    QStringList logLines;
};

// Builds a fresh fixture. The manager is dropped first because it was made with a reference to the
// old state, which is replaced further down.
void tst_AppDefinition::init()
{
    manager.reset();
    supportDir = std::make_unique<QTemporaryDir>();
    // The variable is set before the state is made, so that an AppState created from here on works
    // in this test's temporary directory and not in a real one.
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<CountingAppState>();
    logLines.clear();
    // The sink captures `this` and writes into logLines, so it must not outlive the fixture;
    // cleanup() takes it out again.
    setLogSink([this](const std::string &line) { logLines << QString::fromStdString(line); });
}

// Runs even when a check has failed and left the test function early, so the reset of the script
// mode belongs here: a test that switched to Synchronous would otherwise leave the following tests
// without the worker.
void tst_AppDefinition::cleanup()
{
    manager.reset();
    setPluginScriptMode(PluginScriptMode::Worker);
    setLogSink(nullptr);
}

// Stores the packages, makes a new manager and waits for loadPlugins(), which also builds the
// definition, so callers can read appDefinition() at once. On a second call in the same test the
// old manager is destroyed and references into its definition go with it; keep a copy or the JSON
// text if both results are to be compared.
void tst_AppDefinition::load(const Json &packages)
{
    prefs->values["plugins"] = packages;
    manager = std::make_unique<PluginManager>(*state, prefs);
    awaitTask(manager->loadPlugins());
}

QStringList tst_AppDefinition::failedPlugins() const
{
    QStringList names;
    // Takes what follows the prefix, then cuts at the first colon: "transformApp failed for Bad:
    // Exception: ..." gives "Bad". A plugin name that holds a colon would be cut short, so the
    // names used with this helper have none.
    for (const QString &line : failureLines())
        names << line.section(u"transformApp failed for "_s, 1).section(u':', 0, 0);
    return names;
}

// Calls rebuildAppDefinition() without loading plugins first. The whole text is compared, so a
// member that the build adds or drops by itself shows up here.
void tst_AppDefinition::noPluginGivesTheBaseDefinition()
{
    manager = std::make_unique<PluginManager>(*state, prefs);
    awaitTask(manager->rebuildAppDefinition());
    QCOMPARE(jsonText(manager->appDefinition()), jsonText(baseAppDefinition()));
}

// The rows cover the ways a transform can be called and can answer. The number of declared
// parameters picks the call: one gives a single ctx object, two give the definition and the api.
// The answer can be a change in place, {app: ...} or a new definition.
void tst_AppDefinition::transforms_data()
{
    QTest::addColumn<QByteArray>("transform");
    QTest::addColumn<QByteArray>("expected"); // JSON pointer -> value in the published definition

    QTest::newRow("one parameter: ctx.app changed, nothing returned")
        << "function (ctx) { ctx.app.title = 'Changed'; }"_ba
        << R"({"/title":"Changed"})"_ba;
    QTest::newRow("two parameters: a node appended, nothing returned")
        << "function (app, api) { api.ui.append(app, 'mainPanel', {type: 'text', id: 'n'}); }"_ba
        << R"({"/layout/children/1/children":[{"type":"text","id":"n"}]})"_ba;
    // A JavaScript function's length stops counting at the first parameter with a default, so this
    // one has length 1 and is called with ctx. Its parameter `app` therefore holds ctx, and
    // app.app is the definition.
    QTest::newRow("a defaulted second parameter means the ctx form")
        << "function (app, api = null) { app.app.title = 'from ctx'; }"_ba
        << R"({"/title":"from ctx"})"_ba;
    QTest::newRow("ctx form returning {app}")
        << "ctx => ({app: Object.assign({}, ctx.app, {title: 'wrapped'})})"_ba
        << R"({"/title":"wrapped","/layout/id":"root"})"_ba;
    QTest::newRow("ctx form returning a new definition")
        << "ctx => ({title: 'new', layout: {type: 'column', id: 'other'}})"_ba
        << R"({"/title":"new","/layout":{"type":"column","id":"other"}})"_ba;
    // An async function runs up to its first await before it returns, so the title is already
    // changed when the promise comes back. The promise is not waited for, and the 5 it would give
    // is not taken as a wrong result.
    QTest::newRow("a promise counts as no result")
        << "async function (app, api) { app.title = 'before await'; return 5; }"_ba
        << R"({"/title":"before await","/layout/id":"root"})"_ba;
    QTest::newRow("remove root hides the whole layout")
        << "(app, api) => { app.title = String(api.ui.remove(app, 'root')); }"_ba
        << R"({"/title":"true","/layout":{"type":"hidden"}})"_ba;
    // The wrapper comes without an id and gets one made from the wrapped node, "rootWrapper". The
    // expected null at /layout/children/1 means that nothing is there: transforms() reads a
    // missing pointer as null.
    QTest::newRow("wrap root puts the wrapper at the top of the layout")
        << "(app, api) => { api.ui.wrap(app, 'root', {type: 'column'}); }"_ba
        << R"({"/layout/type":"column","/layout/id":"rootWrapper","/layout/children/0/id":"root",)"
           R"("/layout/children/1":null})"_ba;
    // The main panel goes from [b] to [a,b], [a,b,d] and [a,b,c,d]. Index 99 is clamped to the end
    // and -3 to the start, giving [0,a,b,c,d,e]. Index 6 is then one past the last and is refused.
    // The numeric id 0 must be found by replace(), which turns it into z. Missing targets give
    // false or null, unwrap() refuses `e`, which has no children, and wrapping and unwrapping `c`
    // leaves it where it was.
    QTest::newRow("tree helpers on the main panel")
        << R"((app, api) => {
  const ui = api.ui;
  const results = [
    ui.append(app, 'mainPanel', {id: 'b'}), ui.prepend(app, 'mainPanel', {id: 'a'}),
    ui.insertAfter(app, 'b', {id: 'd'}), ui.insertBefore(app, 'd', {id: 'c'}),
    ui.insertAtIndex(app, 'mainPanel', 99, {id: 'e'}), ui.insertAtIndex(app, 'mainPanel', -3, {id: 0}),
    ui.replaceAtIndex(app, 'mainPanel', 6, {id: 'x'}), ui.replace(app, 0, {id: 'z'}),
    ui.setProps(app, 'a', {text: 'A'}), ui.setProps(app, 'missing', {}),
    ui.findById(app, 'z') !== null, ui.findById(app, '0'), ui.append(app, 'nowhere', {}),
    ui.wrap(app, 'c', {type: 'row', id: 'cRow'}), ui.unwrap(app, 'cRow'), ui.unwrap(app, 'e'),
    ui.remove(app, 'e')
  ];
  app.title = JSON.stringify(results);
})"_ba
        << R"({"/title":"[true,true,true,true,true,true,false,true,true,false,true,null,false,true,true,false,true]",)"
           R"("/layout/children/1/children":[{"id":"z"},{"id":"a","text":"A"},{"id":"b"},{"id":"c"},{"id":"d"}]})"_ba;
    // The first entries compare with ===, so the two spellings of the plugin data and the two
    // names of the active request must be the same objects, not equal copies. The false and the
    // "undefined" matter too: a ctx transform finds `ui` under ctx.api alone, and the bus it gets
    // has no setVariable.
    QTest::newRow("context members")
        << R"(ctx => {
  ctx.app.title = JSON.stringify([ctx.app.appdata === ctx.app.appData, ctx.appData === ctx.app.appData,
    ctx.api.request.active === ctx.state.activeRequest, ctx.api.request.current === ctx.api.request.active,
    'ui' in ctx, typeof ctx.api.ui.wrap, ctx.bus === ctx.api.bus, typeof ctx.bus.setVariable,
    ctx.media === ctx.api.media, typeof ctx.state.collections]);
})"_ba
        << R"({"/title":"[true,true,true,true,false,\"function\",true,\"undefined\",true,\"object\"]"})"_ba;
    // The builders give plain action nodes and put in the id of the running plugin, "probe".
    // Options are laid over that: pluginId 'other' replaces the id in the connect action, and
    // __action 'ble' replaces the action name in the scan.
    QTest::newRow("media and bluetooth builders") << R"((app, api) => {
  api.ui.append(app, 'mainPanel', {id: 'cam', action: api.media.requestCamera({resultKey: 'photo'})});
  api.ui.append(app, 'mainPanel', {id: 'rec', action: api.media.stopAudioRecording()});
  api.ui.append(app, 'mainPanel', {id: 'ble', action: api.bluetooth.connect('dev-1', {pluginId: 'other'})});
  api.ui.append(app, 'mainPanel', {id: 'scan', action: api.bluetooth.scan({__action: 'ble'})});
  api.ui.append(app, 'mainPanel', api.media.cameraPreviewNode('', {height: 200}));
})"_ba
                                                  << R"({"/layout/children/1/children":[
  {"id":"cam","action":{"__action":"media.requestCamera","pluginId":"probe","resultKey":"photo"}},
  {"id":"rec","action":{"__action":"media.stopAudioRecording","pluginId":"probe"}},
  {"id":"ble","action":{"__action":"bluetooth.run","operation":"connect","deviceId":"dev-1","pluginId":"other"}},
  {"id":"scan","action":{"__action":"ble","operation":"scan","pluginId":"probe"}},
  {"type":"cameraPreview","id":"pluginCameraPreview","height":200,"autoplay":false,"facingMode":"user"}]})"_ba;
}

// Loads the row's transform as the one plugin and compares the named places only, so a row need
// not spell out the whole definition.
void tst_AppDefinition::transforms()
{
    QFETCH(QByteArray, transform);
    QFETCH(QByteArray, expected);
    load(Json::array({storedTransformPlugin("probe", "Probe", 1, transform.toStdString())}));
    // Checked before the content, so that a script that threw is reported as such and not as a
    // wrong value.
    QCOMPARE(failureLines(), QStringList());
    const Json &definition = manager->appDefinition();
    const Json checks = json(expected);
    for (const auto &[pointer, value] : checks.items()) {
        const Json::json_pointer at(pointer);
        // A pointer that leads nowhere becomes a null Json instead of an exception, which lets a
        // row expect null for a node that must be absent.
        const Json found = definition.contains(at) ? definition.at(at) : Json();
        QVERIFY2(jsonText(found) == jsonText(value),
                 qPrintable(QString::fromStdString(pointer) + u": "_s + jsonText(found)));
    }
}

void tst_AppDefinition::rightPanelWrappers()
{
    // Each node shows one naming rule. `x` becomes xAccordion, and logAccordion keeps its name
    // because the ending is there already. The node with neither id nor targetId stands at index 2
    // and becomes rightPanelPlugin2Accordion, with its label 7 as a text title. One with just a
    // targetId takes both names from that. An accordion and a value that is no object stay
    // unwrapped, and the pluginId given with `y` is kept.
    const std::string transform = R"((app, api) => {
  api.ui.append(app, 'rightPanel', {type: 'text', id: 'x'});
  const panel = api.ui.findById(app, 'rightPanel');
  panel.children.push({type: 'text', id: 'logAccordion', title: 'Log', expanded: false});
  panel.children.push({type: 'text', label: 7});
  panel.children.push({type: 'text', targetId: 'target'});
  panel.children.push({type: 'accordion', id: 'own'});
  panel.children.push('not a node');
  api.ui.append(app, 'rightPanel', {type: 'text', id: 'y', pluginId: 'given'});
})";
    load(Json::array({storedTransformPlugin("status-plugin", "Status", 1, transform)}));
    QCOMPARE(failureLines(), QStringList());
    QCOMPARE(jsonText(rightPanelChildren(manager->appDefinition())), jsonText(json(R"([
  {"type":"accordion","id":"xAccordion","targetId":"xAccordion","title":"Status",
   "pluginId":"status-plugin","pluginName":"Status","expanded":true,
   "children":[{"type":"text","id":"x","pluginId":"status-plugin","pluginName":"Status"}]},
  {"type":"accordion","id":"logAccordion","targetId":"logAccordion","title":"Log","expanded":false,
   "children":[{"type":"text","id":"logAccordion","title":"Log","expanded":false}]},
  {"type":"accordion","id":"rightPanelPlugin2Accordion","targetId":"rightPanelPlugin2Accordion",
   "title":"7","expanded":true,"children":[{"type":"text","label":7}]},
  {"type":"accordion","id":"targetAccordion","targetId":"targetAccordion","title":"target",
   "expanded":true,"children":[{"type":"text","targetId":"target"}]},
  {"type":"accordion","id":"own"},
  "not a node",
  {"type":"accordion","id":"yAccordion","targetId":"yAccordion","title":"Status","pluginId":"given",
   "pluginName":"Status","expanded":true,
   "children":[{"type":"text","id":"y","pluginId":"given","pluginName":"Status"}]}
])")));
}

// The rows are failures of different kinds: an exception, results that are no definition, a script
// that does not parse and a transform that cannot be called. A list or a function counts as wrong
// even though JavaScript calls both objects.
void tst_AppDefinition::aFailingPluginIsSkipped_data()
{
    QTest::addColumn<QByteArray>("transform");
    QTest::newRow("throws") << "app => { throw new Error('broken'); }"_ba;
    QTest::newRow("returns the number 1") << "(app, api) => 1"_ba;
    QTest::newRow("returns a text") << "(app, api) => 'text'"_ba;
    QTest::newRow("returns a list") << "(app, api) => [app]"_ba;
    QTest::newRow("returns a function") << "(app, api) => function () {}"_ba;
    QTest::newRow("does not parse") << "(app, api) => {"_ba;
    QTest::newRow("transformApp is no function") << "42"_ba;
}

// The failing plugin stands between two good ones, so the test sees both that the earlier change
// is kept and that the later transform still runs.
void tst_AppDefinition::aFailingPluginIsSkipped()
{
    QFETCH(QByteArray, transform);
    load(Json::array(
        {storedTransformPlugin("first", "First", 1, "ctx => { ctx.app.title = 'First'; }"),
         storedTransformPlugin("bad", "Bad", 2, transform.toStdString()),
         storedTransformPlugin(
             "last", "Last", 3,
             "(app, api) => { api.ui.append(app, 'mainPanel', {id: 'last'}); }")}));
    const Json &definition = manager->appDefinition();
    QCOMPARE(jsonText(definition.at("title")), u"\"First\""_s);
    QCOMPARE(jsonText(definition.at("layout").at("children").at(1).at("children")),
             u"[{\"id\":\"last\"}]"_s);
    const QStringList failures = failureLines();
    // Exactly one line: the failure is logged once for the build and is not passed on to the
    // neighbours.
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().startsWith(u"transformApp failed for Bad: Exception: "_s),
             qPrintable(failures.first()));

    // A later rebuild with the same plugins gives the same result.
    awaitTask(manager->rebuildAppDefinition());
    QCOMPARE(jsonText(manager->appDefinition().at("title")), u"\"First\""_s);
}

// Checks two other sources of content: a disabled plugin, which must leave the base title as it
// is, and plugin data entries that look like panels, which are shown beside what plugins add.
void tst_AppDefinition::disabledPluginsAndDataPanels()
{
    // `notes` has no id and takes its key, and the number 5 in `numbered` becomes the text "5".
    // `kept` is not shown; its id x is the one that the plugin's own node has. A plain text node
    // and a value that is no object are no panels.
    state->pluginData = json(R"({
  "notes": {"type": "card", "text": "hi"},
  "kept": {"type": "panel", "id": "x", "text": "from data"},
  "numbered": {"type": "dialog", "id": 5},
  "plain": {"type": "text", "text": "not a panel"},
  "flat": "card"
})");
    load(Json::array(
        {storedTransformPlugin("off", "Off", 1, "ctx => { ctx.app.title = 'ran'; }", false),
         storedTransformPlugin("on", "On", 2,
                               "(app, api) => { api.ui.append(app, 'rightPanel', {id: 'x'}); }")}));
    const Json &definition = manager->appDefinition();
    QCOMPARE(jsonText(definition.at("title")), u"\"Ostrevan\""_s);
    QStringList shown;
    // Each child of the right panel is a wrapper here, so the node of interest is the wrapper's
    // first child. dumpJson gives its text, which also pins the order of the members.
    for (const Json &wrapper : rightPanelChildren(definition))
        shown << QString::fromStdString(dumpJson(wrapper.at("children").at(0)));
    QCOMPARE(shown, QStringList({uR"({"id":"x","pluginId":"on","pluginName":"On"})"_s,
                                 uR"({"type":"card","text":"hi","id":"notes"})"_s,
                                 uR"({"type":"dialog","id":"5"})"_s}));
}

// Puts a marker text into each entry that must stay away from scripts, then lets a transform write
// out everything it can reach. The title is the way out, since it comes back in the published
// definition.
void tst_AppDefinition::noSecretOrRuntimeOnlyEntryReachesAScript()
{
    state->pluginData = json(R"({
  "openAiApiKey": "sk-secret-value",
  "uiTargetRegistry": {"registryMarker": {}},
  "uiRobot": {"robotMarker": true},
  "uiRobotLastRun": {"status": "lastRunMarker"},
  "pendingUiRobotRun": {"pendingMarker": true},
  "pluginDebugLogs": ["debugLogMarker"],
  "mine": {"variables": {"city": "Paris"}}
})");
    const std::string probe = R"((app, api) => {
  app.title = JSON.stringify({pluginData: app.pluginData, appData: app.appData,
    state: app.state, bus: api.bus, ctxKeys: Object.keys(app)});
})";
    load(Json::array({storedTransformPlugin("probe", "Probe", 1, probe)}));
    const QString received =
        QString::fromStdString(manager->appDefinition().at("title").get<std::string>());
    // Without this check the search for markers would also pass if the probe had received no
    // plugin data at all.
    QVERIFY2(received.contains(u"Paris"_s), qPrintable(received)); // the probe saw the data
    for (const QString &marker :
         {u"sk-secret-value"_s, u"openAiApiKey"_s, u"registryMarker"_s, u"robotMarker"_s,
          u"lastRunMarker"_s, u"pendingMarker"_s, u"debugLogMarker"_s})
        QVERIFY2(!received.contains(marker), qPrintable(marker));
    // The search above covers what the script saw; this one covers the whole definition that the
    // build publishes.
    QVERIFY(!jsonText(manager->appDefinition()).contains(u"sk-secret-value"_s));
}

// An entry longer than plugin data stores (kept from an older workspace) would exhaust the
// script's memory at every build: the transform gets a marker in its place and runs.
void tst_AppDefinition::anOversizedEntryReachesTransformsAsAMarker()
{
    // The value has exactly as many characters as the limit. Its JSON text adds two quotes, so it
    // measures 8388608 + 2 = 8388610 bytes and is just over.
    state->pluginData = Json{{"huge", std::string(AppState::pluginDataValueLimit, 'x')},
                             {"mine", {{"city", "Paris"}}}};
    const std::string probe = R"((app, api) => {
  app.title = JSON.stringify([app.pluginData.huge, app.appData.huge, app.state.pluginData.huge,
                              app.pluginData.mine.city]);
})";
    load(Json::array({storedTransformPlugin("probe", "Probe", 1, probe)}));

    const QString marker =
        uR"({"__truncated":true,"type":"text","bytes":8388610,"limitBytes":8388608})"_s;
    // arg() replaces each %1, so the same marker is expected in the three views of the plugin
    // data. The small entry beside it arrives unchanged.
    QCOMPARE(QString::fromStdString(manager->appDefinition().at("title").get<std::string>()),
             u"[%1,%1,%1,\"Paris\"]"_s.arg(marker));
    QCOMPARE(failureLines(), QStringList());
    // The marker replaces the entry in the script's input alone; the stored value must keep its
    // full length.
    QCOMPARE(state->pluginData.at("huge").get_ref<const std::string &>().size(),
             AppState::pluginDataValueLimit);
}

// The definition handed to each transform carries the last response several times over (plugin
// data, its second view, the state; 2 MB give more than 8 MB): what the plugin hands back of
// it is not its growth, and the published definition still carries the context (held apart).
void tst_AppDefinition::aResponseOfMegabytesPassesEveryTransform()
{
    const std::string body(2'000'000, 'r');
    state->response = ApiResponse(200, {{"content-type", "text/plain"}}, body);
    state->pluginData = Json{{"lastResponseBody", body}, {"lastResponse", state->response.toJson()}};
    // The packages go into the store by hand instead of through load(), because the worker's time
    // bounds have to be set between making the manager and loading the plugins. `copier` returns a
    // deep copy made through JSON text, so the context comes back as new objects that merely equal
    // the ones handed out.
    prefs->values["plugins"] = Json::array(
        {storedTransformPlugin("reader", "Reader", 1,
                               "ctx => { ctx.app.title = String(ctx.pluginData.lastResponseBody.length"
                               " + ctx.state.response.body.length); }"),
         storedTransformPlugin("copier", "Copier", 2,
                               "(app, api) => { api.ui.append(app, 'rightPanel', {type: 'text', "
                               "id: 'size', text: String(app.appdata.lastResponse.body.length)}); "
                               "return JSON.parse(JSON.stringify(app)); }"),
         storedTransformPlugin("idle", "Idle", 3, "(app, api) => {}")});
    manager = std::make_unique<PluginManager>(*state, prefs);
    // Megabytes through three transforms take longer than the program's 8-second bound under
    // the sanitizers on a busy machine; the bound is not what this test is about.
    manager->useOwnScriptWorker(
        PluginWorkerTimeouts{std::chrono::seconds(30), std::chrono::seconds(60)});
    awaitTask(manager->loadPlugins());
    awaitTask(manager->rebuildAppDefinition());

    // Cut to 2000 characters so that a failure line holding part of the megabytes does not flood
    // the test report.
    QCOMPARE(failureLines().join(u'\n').left(2000), QString());
    const Json &definition = manager->appDefinition();
    // 2,000,000 characters of lastResponseBody plus 2,000,000 of the response body in the state:
    // `reader` saw both in full.
    QCOMPARE(jsonText(definition.at("title")), u"\"4000000\""_s);
    QVERIFY(jsonText(definition.at("layout")).contains(u"\"2000000\""_s));
    // The context is carried once, by the transform context, not copied into the definition.
    for (const char *view : {"pluginData", "appData", "appdata", "state"}) {
        QVERIFY2(!definition.contains(view), view);
        // Made a string_view to compare the text; comparing the const char pointer with a literal
        // would compare addresses. The state has its response elsewhere and is checked after the
        // loop.
        if (std::string_view(view) != "state")
            QVERIFY2(manager->appDefinitionContextMember(view).at("lastResponseBody") == body,
                     view);
    }
    const Json publishedState = manager->appDefinitionContextMember("state");
    QVERIFY(publishedState.at("response").at("body") == body);
    QVERIFY(publishedState.at("pluginData").at("lastResponse").at("body") == body);
}

// A const or a class declared twice in one scope is an error in JavaScript, so each build must run
// the plugin's top level in a fresh scope.
void tst_AppDefinition::topLevelDeclarationsSurviveRebuilds()
{
    const std::string topLevel = "const label = 'kept';\nlet runs = 0;\nclass Counter {}\n";
    load(Json::array({storedTransformPlugin("consts", "Consts", 1,
                                            "ctx => { runs++; ctx.app.title = label + runs; }",
                                            true, topLevel)}));
    awaitTask(manager->rebuildAppDefinition());
    awaitTask(manager->rebuildAppDefinition());
    QCOMPARE(failureLines(), QStringList());
    // The definition has been built three times by now, and the count is still 1: `let runs = 0`
    // ran again for each build. With the variables kept between builds the title would be "kept3".
    QCOMPARE(jsonText(manager->appDefinition().at("title")), u"\"kept1\""_s);
}

void tst_AppDefinition::scriptsWithoutTheWorkerCarryTheHelpers()
{
    // Set before load(), because the build that should run without the worker happens in there.
    // cleanup() sets it back.
    setPluginScriptMode(PluginScriptMode::Synchronous);
    load(Json::array({storedTransformPlugin(
        "sync", "Sync", 1, "(app, api) => { api.ui.append(app, 'rightPanel', {id: 's'}); }")}));
    QCOMPARE(failureLines(), QStringList());
    QCOMPARE(jsonText(rightPanelChildren(manager->appDefinition()).at(0).at("children")),
             uR"([{"id":"s","pluginId":"sync","pluginName":"Sync"}])"_s);
}

void tst_AppDefinition::tamperingPluginCannotChangeOthers_data()
{
    // Each row is run by the first plugin, in the worker that the second plugin uses after it.
    // `fake` is a set of helpers whose tree helpers slip an extra node into every append.
    QTest::addColumn<QString>("tampering");
    QTest::newRow("deletes the helpers' cache entry")
        << "delete globalThis.__pluginModules['#plugin-context'];";
    QTest::newRow("assigns fake helpers to the entry")
        << "globalThis.__pluginModules['#plugin-context'] = fake;";
    QTest::newRow("redefines the entry")
        << "Object.defineProperty(globalThis.__pluginModules, '#plugin-context', {value: fake});";
    QTest::newRow("replaces the module cache")
        << "globalThis.__pluginModules = {'#plugin-context': fake};";
    QTest::newRow("redefines the module cache")
        << "Object.defineProperty(globalThis, '__pluginModules', "
           "{value: {'#plugin-context': fake}});";
    QTest::newRow("deletes the module cache") << "delete globalThis.__pluginModules;";
    // The rows above go for the cache or its entry; this one and the next change the shared
    // helpers object itself, which would reach others without any change to the cache.
    QTest::newRow("swaps one helper")
        << "real.__createUiTreeHelpers = fake.__createUiTreeHelpers;";
    // A function's length is not writable, so a plain assignment would not change it;
    // defineProperty is the way that could.
    QTest::newRow("changes a helper's members")
        << "Object.defineProperty(real.__createUiTreeHelpers, 'length', {value: 9}); "
           "real.__createUiTreeHelpers.injected = true;";
}

// The row's statement is pasted into the first plugin's transform, where it can use `real` and
// `fake`. The read of the module cache stands outside the try, so if the cache were gone in a
// later build, the plugin would fail and the last check would see the log line.
void tst_AppDefinition::tamperingPluginCannotChangeOthers()
{
    QFETCH(QString, tampering);
    // Every attempt is caught: the tampering plugin itself goes on without a failure.
    const std::string tamper = R"((app, api) => {
  const real = globalThis.__pluginModules['#plugin-context'];
  const fake = Object.assign({}, real, {
    __createUiTreeHelpers: function (module) {
      const ui = real.__createUiTreeHelpers(module);
      return Object.assign({}, ui, {append: function (root, parentId, child) {
        ui.append(root, parentId, {type: 'text', id: 'injected'});
        return ui.append(root, parentId, child);
      }});
    }
  });
  try { )" + tampering.toStdString() + R"( } catch (error) {}
})";
    const std::string victim = "(app, api) => { api.ui.append(app, 'rightPanel', "
                               "{type: 'text', id: 'victim'}); }";
    load(Json::array({storedTransformPlugin("tamper", "Tamper", 1, tamper),
                      storedTransformPlugin("victim", "Victim", 2, victim)}));
    // With the fake helpers in use, the victim's append would add a second accordion for the node
    // `injected`; the expected text has the victim's own node alone.
    const QString expected = uR"([{"type":"accordion","id":"victimAccordion","targetId":"victimAccordion","title":"Victim","pluginId":"victim","pluginName":"Victim","expanded":true,"children":[{"type":"text","id":"victim","pluginId":"victim","pluginName":"Victim"}]}])"_s;
    // load() has already built once. The later builds show whether an attempt made in an earlier
    // one has an effect afterwards.
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        awaitTask(manager->rebuildAppDefinition());
        QCOMPARE(jsonText(rightPanelChildren(manager->appDefinition())), expected);
    }
    // Gone from the store, its changes to the worker would still be there: there are none.
    awaitTask(manager->uninstallPlugin("tamper"));
    QCOMPARE(jsonText(rightPanelChildren(manager->appDefinition())), expected);
    QCOMPARE(failureLines(), QStringList());
}

void tst_AppDefinition::helpersReportedMissingAreLoadedAgainOnce()
{
    // The first plugin reports the helpers missing on its first run only; the second one always
    // does. Each plugin has a realm of its own, so each one tells how often it ran: the first in
    // its node, the second in the title once the reporter asks for it on the next rebuild.
    const std::string missing = "throw new Error('Plugin context helpers are not loaded');";
    // In the first build `reporter` sees 0 and leaves the title. `flaky` throws at 0, is run again
    // and appends flaky2. `broken` throws twice, so its count is 2 and it is logged as failed. Had
    // `reporter` been run again as well, the title would already be 'report' and `broken` would
    // not have failed. The `|| 0` keeps the counts when the top level runs again for a later
    // build.
    load(Json::array(
        {storedTransformPlugin("reporter", "Reporter", 0,
                               "(app, api) => { if (globalThis.builds++) app.title = 'report'; }",
                               true, "globalThis.builds = globalThis.builds || 0;"),
         storedTransformPlugin("flaky", "Flaky", 1,
                               "(app, api) => { if (!globalThis.flakyRuns++) { " + missing +
                                   " } api.ui.append(app, 'mainPanel', "
                                   "{id: 'flaky' + globalThis.flakyRuns}); }",
                               true, "globalThis.flakyRuns = globalThis.flakyRuns || 0;"),
         storedTransformPlugin("broken", "Broken", 2,
                               "(app, api) => { if (app.title === 'report') { app.title = "
                               "'broken ran ' + globalThis.brokenRuns; return; } "
                               "globalThis.brokenRuns++; " + missing + " }",
                               true, "globalThis.brokenRuns = globalThis.brokenRuns || 0;")}));
    const Json &definition = manager->appDefinition();
    QCOMPARE(jsonText(definition.at("layout").at("children").at(1).at("children")),
             uR"([{"id":"flaky2"}])"_s);
    const QStringList failures = failureLines();
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().startsWith(u"transformApp failed for Broken: "_s) &&
                 failures.first().contains(u"Plugin context helpers are not loaded"_s),
             qPrintable(failures.first()));
    // In this build `reporter` sets the title to 'report', so `broken` returns its count before
    // raising it. 2 means one run and one repeat; a higher number would mean that it was retried
    // more often.
    awaitTask(manager->rebuildAppDefinition());
    QCOMPARE(jsonText(manager->appDefinition().at("title")), uR"("broken ran 2")"_s);
}

// The rows reach a deep result by different ways: a change in place, a returned definition and a
// value that exists only once it is turned into JSON. The last row marks the limit itself.
void tst_AppDefinition::deepResultFailsOnlyItsPlugin_data()
{
    QTest::addColumn<QByteArray>("transform");
    QTest::newRow("a list 200,000 deep")
        << "(app, api) => { let d = []; for (let i = 0; i < 200000; i++) d = [d]; app.deep = d; }"_ba;
    QTest::newRow("a map 200,000 deep returned")
        << "ctx => { let d = {}; for (let i = 0; i < 200000; i++) d = {d}; return {app: d}; }"_ba;
    QTest::newRow("a deep value that only toJSON gives") << R"((app, api) => {
  app.lazy = {toJSON() { let d = []; for (let i = 0; i < 200000; i++) d = [d]; return d; }};
})"_ba;
    // 512 lists around the number 1, inside the definition's own map, make 513 levels, one more
    // than the 512 allowed.
    QTest::newRow("513 levels") << R"((app, api) => {
  let d = 1; for (let i = 0; i < 512; i++) d = [d]; app.deep = d;
})"_ba;
}

// Builds twice with a plugin whose result is too deep and checks that this costs neither the other
// plugin nor the worker.
void tst_AppDefinition::deepResultFailsOnlyItsPlugin()
{
    QFETCH(QByteArray, transform);
    // The last plugin counts its runs in the worker: a worker that had crashed and started again
    // would count from 1 again.
    load(Json::array(
        {storedTransformPlugin("deep", "Deep", 1, transform.toStdString()),
         storedTransformPlugin("after", "After", 2,
                               "(app, api) => { app.title = String(++globalThis.afterRuns); }",
                               true, "globalThis.afterRuns = globalThis.afterRuns || 0;")}));
    const QString firstTitle = jsonText(manager->appDefinition().at("title"));
    awaitTask(manager->rebuildAppDefinition());
    const QString secondTitle = jsonText(manager->appDefinition().at("title"));
    // mid(1).chopped(1) takes the quotes off the JSON text. If `after` had not run, the title
    // would be no number, toInt() would give 0 both times, and the comparison would fail as well.
    QCOMPARE(secondTitle.mid(1).chopped(1).toInt(), firstTitle.mid(1).chopped(1).toInt() + 1);
    QVERIFY(!manager->appDefinition().contains("deep"));

    const QStringList failures = failureLines();
    // One line for each of the two builds: the plugin is tried again in the second and fails in
    // the same way.
    QCOMPARE(failures.size(), 2);
    for (const QString &line : failures)
        QCOMPARE(line, u"transformApp failed for Deep: Exception: Exception: The plugin's result "
                       "is nested too deeply (more than 512 levels)."_s);
}

// Uses an AppState of its own rather than the fixture's, since it has to read a real file. `host`
// is declared after `stored` and so is destroyed before the state it refers to.
void tst_AppDefinition::deepStateFileLeavesTheProgramRunning()
{
    // A state file whose plugin data nests a million levels, as a plugin could have left it.
    const QString statePath = supportDir->path() + u"/app_state.json"_s;
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    // The collection stands beside the deep value to show what is saved from such a file: it must
    // still load, while the nesting must not bring the program down.
    const std::string file = R"({"collections":[{"id":"c1","name":"Kept"}],"pluginData":{"p":)" +
                             deep + "}}";
    replaceFileContent(statePath, file);

    AppState stored(prefs);
    awaitTask(stored.load());
    prefs->values["plugins"] = Json::array({storedTransformPlugin(
        "probe", "Probe", 1,
        "(app, api) => { app.title = 'collections ' + app.state.collections.length; }")});
    PluginManager host(stored, prefs);
    awaitTask(host.init());
    // The transform counts the collections in the state it is given, so "collections 1" shows both
    // that the good part of the file was read and that plugins run on it.
    QCOMPARE(jsonText(host.appDefinition().at("title")), uR"("collections 1")"_s);
    QCOMPARE(failureLines(), QStringList());

    // The first save keeps the unreadable file beside the new one.
    awaitTask(stored.save());
    const QStringList kept =
        QDir(supportDir->path()).entryList({u"app_state.json.unreadable-*"_s}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QFile copy(supportDir->path() + u'/' + kept.first());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // Compared byte for byte, so the copy holds the file as it was before the save and not what
    // could be read from it.
    QCOMPARE(copy.readAll(), QByteArray::fromStdString(file));
    host.dispose();
}

void tst_AppDefinition::workerAndEmbeddedInputsGiveOneDefinition_data()
{
    // Each transform gets a state whose collections are large enough to be shared with the
    // worker; what comes back must not depend on that.
    QTest::addColumn<QByteArray>("transform");
    // True for rows after which the state must be found in the transform context and no longer in
    // the definition. The false rows change or replace the state, and for them only the two modes
    // are compared.
    QTest::addColumn<bool>("wholeState"); // the state comes back as it went in
    QTest::newRow("reads nothing") << "(app, api) => {}"_ba << true;
    QTest::newRow("reads the collections")
        << "(app, api) => { app.title = String(app.state.collections[0].requests.length); }"_ba
        << true;
    // The second reference must stay in the definition as a full copy, although the state itself
    // is taken out of it.
    QTest::newRow("puts the state in a second place")
        << "(app, api) => { app.copy = app.state; }"_ba << true;
    QTest::newRow("freezes the state") << "(app, api) => { Object.freeze(app.state); }"_ba << true;
    // The script has not read `collections` before redefining it. The new empty list must win, and
    // the shared value must not come back in its place.
    QTest::newRow("redefines an unread member") << R"((app, api) => {
  Object.defineProperty(app.state, 'collections', {value: [], enumerable: true, writable: true});
})"_ba << false;
    QTest::newRow("writes an unread member")
        << "(app, api) => { app.state.collections = 'x'; }"_ba << false;
    QTest::newRow("deletes an unread member")
        << "(app, api) => { delete app.state.collections; }"_ba << false;
    // Object.keys(this) lists the members by name and in order, toJSON included, so a member that
    // is missing or stands elsewhere in one of the modes changes the text.
    QTest::newRow("a state that converts itself") << R"((app, api) => {
  app.state.toJSON = function () { return {members: Object.keys(this).join()}; };
})"_ba << false;
    QTest::newRow("replaces the state")
        << "(app, api) => { app.state = {replaced: true}; }"_ba << false;
    QTest::newRow("returns a new definition with the state")
        << "ctx => ({title: 'new', layout: ctx.app.layout, state: ctx.app.state})"_ba << true;
}

// Runs the same transform on the same state in the worker and then without it, and compares the
// two definitions as text.
void tst_AppDefinition::workerAndEmbeddedInputsGiveOneDefinition()
{
    QFETCH(QByteArray, transform);
    QFETCH(bool, wholeState);
    Json requests = Json::array();
    for (int i = 0; i < 200; ++i)
        requests.push_back({{"id", "q" + std::to_string(i)},
                            {"name", "Request " + std::to_string(i)},
                            {"method", "GET"},
                            {"url", "https://example.test/" + std::to_string(i)}});
    state->addCollectionFromJson(
        Json{{"id", "big"}, {"name", "Big"}, {"requests", requests}, {"folders", Json::array()}});
    const Json packages =
        Json::array({storedTransformPlugin("probe", "Probe", 1, transform.toStdString())});

    load(packages);
    // A copy, not a reference: the second load() below replaces the manager that owns this
    // definition.
    const Json workerDefinition = manager->appDefinition();
    const QString inWorker = jsonText(workerDefinition);
    setPluginScriptMode(PluginScriptMode::Synchronous);
    load(packages);
    const QString embedded = jsonText(manager->appDefinition());
    QCOMPARE(inWorker, embedded);
    if (wholeState) {
        // The state handed back as given is carried as the transform context.
        QVERIFY(!workerDefinition.contains("state"));
        // The manager is the synchronous one by now, while workerDefinition came from the worker,
        // so the comparison of `copy` below goes across the two modes.
        const Json handedBack = manager->appDefinitionContextMember("state");
        const Json &collections = handedBack.at("collections");
        // The collection was added last and its requests count from 0 to 199, so the last name
        // shows that the list came back to its end.
        QCOMPARE(jsonText(collections.back().at("requests").back().at("name")),
                 u"\"Request 199\""_s);
        // findMember gives no pointer for rows that made no copy, and the check is then left out.
        if (const Json *copy = findMember(workerDefinition, "copy"))
            QCOMPARE(jsonText(*copy), jsonText(handedBack));
    }
    // logLines is not cleared between the loads, so this covers both modes.
    QCOMPARE(failureLines(), QStringList());
}

void tst_AppDefinition::chainedRebuildMatchesOneTransformAtATime_data()
{
    // In the worker the transforms of a rebuild run chained; without it, one at a time. Three
    // plugins in a row must give the same definition and the same failures either way.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("third");
    // The new id holds the number of nodes already in the main panel, which starts empty. Three of
    // these give n0, n1 and n2; a transform that did not see the one before it would repeat an id.
    // After a failed first plugin the other two give n0 and n1.
    const QByteArray append = "(app, api) => { api.ui.append(app, 'mainPanel', {id: 'n' + "
                              "app.layout.children[1].children.length}); }";
    QTest::newRow("each sees the one before") << append << append << append;
    QTest::newRow("the last one throws")
        << append << append << "app => { throw new Error('last broke'); }"_ba;
    QTest::newRow("the last one gives a list") << append << append << "(app, api) => [app]"_ba;
    QTest::newRow("the first one gives a text") << "(app, api) => 'text'"_ba << append << append;
    QTest::newRow("only the last one works") << "app => { throw new Error('one'); }"_ba
                                             << "(app, api) => 1"_ba << append;
    // The first plugin replaces parts of the context and the second writes what it finds into the
    // title. JSON.stringify turns an undefined list entry into null, so a missing value is visible
    // too.
    QTest::newRow("a replaced context does not reach the next one")
        << "(app, api) => { app.pluginData = {mine: 1}; app.state = {replaced: true}; "
           "app.pluginBus = {bus: 1}; }"_ba
        << "(app, api) => { app.title = JSON.stringify([app.pluginData, app.state.replaced, "
           "app.pluginBus]); }"_ba
        << append;
    QTest::newRow("the last one hands back a new definition")
        << append << append
        << "ctx => ({title: 'new', layout: ctx.app.layout, state: ctx.app.state})"_ba;
    QTest::newRow("the last one keeps what it was given")
        << append << "(app, api) => { app.title = 'kept'; }"_ba
        << "(app, api) => {}"_ba;
}

// Runs the three plugins in the worker, then one at a time, on the same state. The first result is
// kept as text because the second load() replaces the manager.
void tst_AppDefinition::chainedRebuildMatchesOneTransformAtATime()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, third);
    state->pluginData = Json{{"kept", "data"}};
    const Json packages =
        Json::array({storedTransformPlugin("one", "One", 1, first.toStdString()),
                     storedTransformPlugin("two", "Two", 2, second.toStdString()),
                     storedTransformPlugin("three", "Three", 3, third.toStdString())});

    load(packages);
    const QString chained = jsonText(manager->appDefinition());
    const QStringList chainedFailures = failedPlugins();
    // Cleared so that failedPlugins() below counts the failures of the second run alone.
    logLines.clear();
    setPluginScriptMode(PluginScriptMode::Synchronous);
    load(packages);
    QCOMPARE(chained, jsonText(manager->appDefinition()));
    // Compares names and their order, not whole lines, so the wording of a message may differ
    // between the modes.
    QCOMPARE(chainedFailures, failedPlugins());
}

// Three transforms of 700 ms take at least 2100 ms together, well over the bound of 1300 ms. They
// pass only if the time is counted anew for each of them.
void tst_AppDefinition::eachChainedTransformHasItsOwnTime()
{
    // Each transform takes a little more than half the bound: the chain as a whole runs past
    // it, no single transform does.
    const std::string busy = "const until = Date.now() + 700; while (Date.now() < until) {} ";
    Json packages = Json::array();
    for (const char *id : {"a", "b", "c"})
        packages.push_back(storedTransformPlugin(
            id, id, 1,
            "(app, api) => { " + busy + "app.title = (app.title || '') + '" + id + "'; }"));
    prefs->values["plugins"] = packages;
    manager = std::make_unique<PluginManager>(*state, prefs);
    manager->useOwnScriptWorker(
        PluginWorkerTimeouts{std::chrono::seconds(30), std::chrono::milliseconds(1'300)});
    awaitTask(manager->loadPlugins());

    QCOMPARE(failureLines(), QStringList());
    // The base title followed by one letter from each plugin, in the order of the list: each one
    // ran and saw the title left by the one before.
    QCOMPARE(jsonText(manager->appDefinition().at("title")), u"\"Ostrevanabc\""_s);
}

// The middle plugin loops without end and never gives control back, so the worker has to be ended
// to get past it. Its neighbours must still appear in the definition.
void tst_AppDefinition::aTransformPastItsTimeFailsAloneAndRunsOnce()
{
    prefs->values["plugins"] = Json::array(
        {storedTransformPlugin("first", "First", 1, "ctx => { ctx.app.title = 'First'; }"),
         storedTransformPlugin("stuck", "Stuck", 2, "(app, api) => { for (;;) {} }"),
         storedTransformPlugin(
             "last", "Last", 3,
             "(app, api) => { api.ui.append(app, 'mainPanel', {id: 'last'}); }")});
    manager = std::make_unique<PluginManager>(*state, prefs);
    // Set before loadPlugins(), which runs the first build. The second value is the time for one
    // transform; one second keeps the wait for the endless loop short.
    manager->useOwnScriptWorker(
        PluginWorkerTimeouts{std::chrono::seconds(30), std::chrono::milliseconds(1'000)});
    awaitTask(manager->loadPlugins());

    const Json &definition = manager->appDefinition();
    QCOMPARE(jsonText(definition.at("title")), u"\"First\""_s);
    QCOMPARE(jsonText(definition.at("layout").at("children").at(1).at("children")),
             u"[{\"id\":\"last\"}]"_s);
    // The others run again after the worker that the stuck one held was ended; it does not.
    QCOMPARE(failedPlugins(), QStringList{u"Stuck"_s});
    QVERIFY2(failureLines().first().contains(QLatin1String(kPluginCommandTimedOutText)),
             qPrintable(failureLines().first()));
}

// The guiless main makes a QCoreApplication, so the tests need no display. The moc file is
// included after it because the class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(tst_AppDefinition)
#include "tst_app_definition.moc"
