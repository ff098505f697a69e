#include "actions/ActionRuntime.h"
#include "support/StepRecorder.h"
#include "support/ComposedRenderer.h"
#include "actions/ActionValidation.h"
#include "actions/UiOwnership.h"
#include "common/Text.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/TextModels.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "support/ScriptedFilePicker.h"
#include "workspace/ApiRequest.h"
#include "workspace/AppState.h"

#include <QRegularExpression>
#include <QTest>

#include <functional>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A route stack with `dialogs` routes above its first; every pop is recorded.
class FakeNavigator : public ActionNavigator
{
public:
    bool isMounted = true;
    int dialogs = 1;
    int pops = 0;
    // Runs at each pop, before the route goes.
    std::function<void()> onPop;

    bool mounted() const override { return isMounted; }
    bool canPop() const override { return dialogs > 0; }
    void pop() override
    {
        ++pops;
        --dialogs;
        if (onPop)
            onPop();
    }
};

// The message dialog: records title and text, and stays open until the test closes it unless
// it closes by itself.
struct MessageDialogs
{
    std::vector<std::pair<std::string, std::string>> shown;
    bool closeAtOnce = true;
    std::coroutine_handle<> waiting;
    struct Awaiter
    {
        MessageDialogs &dialogs;
        bool await_ready() const noexcept { return dialogs.closeAtOnce; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { dialogs.waiting = handle; }
        void await_resume() const noexcept {}
    };
    QCoro::Task<> show(Json action)
    {
        shown.emplace_back(lenientText(action, "title"), lenientText(action, "message"));
        co_await Awaiter{*this};
    }
    void close()
    {
        if (waiting)
            std::exchange(waiting, {}).resume();
    }
};

std::string headerOf(const ApiRequest &request, const std::string &name)
{
    const std::string *value = request.headers.find(name);
    return value ? *value : "<none>";
}

QStringList texts(const std::vector<std::string> &items)
{
    QStringList list;
    for (const std::string &item : items)
        list << QString::fromStdString(item);
    return list;
}

} // namespace

class tst_NodeActionRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void validationMessages_data();
    void validationMessages();
    void failedValidationShowsTheListAndRunsNothing();
    void validationDialogHoldsTheRun();

    void deviceCommandSkipsValidation();
    void deviceNameBeforeCommand();
    void unknownNamesRunAsCommands_data();
    void unknownNamesRunAsCommands();
    void commandContextAndResult();
    void nothingToRunDoesNothing();

    void chainClosesAfterItsLastMapStepOnly();
    void chainWithLastEntryNotAMapStaysOpen();
    void chainIsValidatedOnceAndStepsByThemselves();
    void chainAndNameRunsTheChainOnly();
    void closingRules_data();
    void closingRules();
    void closeOfAnUnmountedRendererPopsNothing();

    void setPluginData_data();
    void setPluginData();
    void setFields();
    void setValueAndSetText();
    void debugLogLine();
    void ownershipReport();
    void triggerCoreTarget();
    void directoryScans();
    void nativeActionWithAnotherNameRunsItsCommand();
    void nestingIsBounded();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<StepRecorder> recorder;
    std::unique_ptr<ComposedRenderer> renderer;
    std::shared_ptr<FakeNavigator> navigator;
    MessageDialogs dialogs;
    std::vector<std::string> applied;
    std::vector<std::string> steps;
    std::vector<std::string> coreTriggers;
    bool coreTriggerAnswer = true;
    Json layout;
    int refreshes = 0;

    ActionRuntimePorts &ports() { return renderer->composition.actions.ports; }
    void run(const Json &action, bool closeCurrentModal = false)
    {
        awaitTask(renderer->actions().runAction(action, NodeActionRun{nullptr, closeCurrentModal}));
    }
    QString failureOf(const Json &action, bool closeCurrentModal = false)
    {
        try {
            run(action, closeCurrentModal);
        } catch (const std::exception &error) {
            return QString::fromStdString(failureText(error));
        }
        return {};
    }
    Json data(const char *key) const
    {
        const Json *value = findMember(appState->pluginData, key);
        return value ? *value : Json("<absent>");
    }
};

void tst_NodeActionRunner::init()
{
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    refreshes = 0;
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [this] { ++refreshes; });
    renderer->build(json(R"({"type":"column","children":[]})"));
    navigator = std::make_shared<FakeNavigator>();
    dialogs = {};
    applied.clear();
    steps.clear();
    coreTriggers.clear();
    coreTriggerAnswer = true;
    layout = Json::object();
    ports().nearestNavigator = [this] { return navigator; };
    ports().showMessage = [this](Json action) { return dialogs.show(std::move(action)); };
    ports().handlePluginActionResult = [this](Json result) -> QCoro::Task<> {
        applied.push_back(dumpJson(result));
        co_return;
    };
    recorder = std::make_unique<StepRecorder>([this](std::string kind, Json fields) {
        steps.push_back(kind + " " + dumpJson(fields));
    });
    renderer->attachRecorder(recorder.get());
    ports().triggerCoreUiTarget = [this](std::string id) -> QCoro::Task<bool> {
        coreTriggers.push_back(id);
        co_return coreTriggerAnswer;
    };
    ports().rendererLayout = [this] { return layout; };
}

void tst_NodeActionRunner::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
    sharedControllerBinds().clear();
}

void tst_NodeActionRunner::validationMessages_data()
{
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<QByteArray>("values");   // bind path -> current text
    QTest::addColumn<QStringList>("messages");

    const QByteArray url = R"([{"bind":"pluginData.p.u","label":"URL","url":true}])";
    auto urlRow = [&](const char *name, const char *value, bool passes) {
        QTest::newRow(name) << url << QByteArray(R"({"pluginData.p.u":)") + value + "}"
                            << (passes ? QStringList{} : QStringList{u"URL must be a valid URL."_s});
    };
    urlRow("url: scheme without authority", R"("x:")", false);
    urlRow("url: empty authority", R"("http://")", true);
    urlRow("url: host, path and query", R"("https://api.example.com/v1?q=1#top")", true);
    urlRow("url: no scheme", R"("example.com/path")", false);
    urlRow("url: mailto has no authority", R"("mailto:a@b.c")", false);
    urlRow("url: port must be digits", R"("http://host:80x/")", false);
    urlRow("url: user, IP literal and port", R"("ftp://me@[::1]:21/f")", true);
    urlRow("url: white space inside", R"("http://a b")", false);
    urlRow("url: broken escape", R"("http://host/%zz")", false);
    urlRow("url: scheme starts with a digit", R"("1http://host")", false);

    const QByteArray json = R"([{"bind":"pluginData.p.j","label":"Body","json":true}])";
    auto jsonRow = [&](const char *name, const char *value, bool passes) {
        QTest::newRow(name) << json << QByteArray(R"({"pluginData.p.j":)") + value + "}"
                            << (passes ? QStringList{} : QStringList{u"Body must be valid JSON."_s});
    };
    jsonRow("json: a number", R"("42")", true);
    jsonRow("json: a word", R"("abc")", false);
    jsonRow("json: a map, padded", R"("  {\"a\":[1,null]}  ")", true);
    jsonRow("json: unfinished", R"("{\"a\":")", false);

    QTest::newRow("required: white space only")
        << QByteArray(R"([{"bind":"pluginData.p.n","label":"Name","required":true,"url":true}])")
        << QByteArray(R"({"pluginData.p.n":"   "})") << QStringList{u"Name is required."_s};
    QTest::newRow("required as text is off")
        << QByteArray(R"([{"bind":"pluginData.p.n","required":"true"}])")
        << QByteArray(R"({"pluginData.p.n":""})") << QStringList{};
    QTest::newRow("empty value is not checked")
        << QByteArray(R"([{"bind":"pluginData.p.n","url":true,"json":true,"oneOf":["a"]}])")
        << QByteArray(R"({"pluginData.p.n":" "})") << QStringList{};
    QTest::newRow("oneOf: number entries accept their text")
        << QByteArray(R"([{"bind":"pluginData.p.n","label":"N","oneOf":[1,2]}])")
        << QByteArray(R"({"pluginData.p.n":"1"})") << QStringList{};
    QTest::newRow("oneOf: lists the entries")
        << QByteArray(R"([{"bind":"pluginData.p.n","label":"N","oneOf":[1,2]}])")
        << QByteArray(R"({"pluginData.p.n":"3"})") << QStringList{u"N must be one of: 1, 2."_s};
    QTest::newRow("oneOf: case counts")
        << QByteArray(R"([{"bind":"pluginData.p.n","label":"N","oneOf":["GET"]}])")
        << QByteArray(R"({"pluginData.p.n":"get"})") << QStringList{u"N must be one of: GET."_s};
    QTest::newRow("label defaults to the bind path")
        << QByteArray(R"([{"bind":"pluginData.p.n","required":true}])")
        << QByteArray(R"({"pluginData.p.n":""})")
        << QStringList{u"pluginData.p.n is required."_s};
    QTest::newRow("one rule, three messages")
        << QByteArray(R"([{"bind":"pluginData.p.n","label":"X","url":true,"json":true,"oneOf":["y"]}])")
        << QByteArray(R"({"pluginData.p.n":"abc"})")
        << QStringList{u"X must be a valid URL."_s, u"X must be valid JSON."_s,
                       u"X must be one of: y."_s};
    QTest::newRow("rules in order, bindless and non-map rules skipped")
        << QByteArray(R"([5,{"label":"none","required":true},{"bind":"","required":true},
                         {"bind":"pluginData.p.b","label":"B","required":true},
                         {"bind":"pluginData.p.a","label":"A","required":true}])")
        << QByteArray(R"({"pluginData.p.a":"","pluginData.p.b":""})")
        << QStringList{u"B is required."_s, u"A is required."_s};
    QTest::newRow("validate not a list") << QByteArray(R"({"bind":"pluginData.p.a","required":true})")
                                         << QByteArray(R"({"pluginData.p.a":""})") << QStringList{};
    QTest::newRow("validate empty") << QByteArray("[]") << QByteArray("{}") << QStringList{};
}

void tst_NodeActionRunner::validationMessages()
{
    QFETCH(QByteArray, rules);
    QFETCH(QByteArray, values);
    QFETCH(QStringList, messages);
    const Json bound = json(values);
    const Json action{{"action", "setPluginData"}, {"validate", json(rules)}};
    const auto readBind = [&bound](const std::string &path) {
        return lenientText(bound, path);
    };
    QCOMPARE(texts(actionValidationMessages(action, readBind)), messages);
}

void tst_NodeActionRunner::failedValidationShowsTheListAndRunsNothing()
{
    appState->setPluginData("form", Json{{"url", "x:"}, {"name", " "}});
    run(json(R"({"action":"setPluginData","key":"done","value":true,"close":true,
                 "validate":[{"bind":"pluginData.form.url","label":"Address","url":true},
                             {"bind":"pluginData.form.name","label":"Name","required":true}]})"),
        true);
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(dialogs.shown[0].first, "Validation failed");
    QCOMPARE(dialogs.shown[0].second, "Address must be a valid URL.\nName is required.");
    QCOMPARE(jsonText(data("done")), u"\"<absent>\""_s);
    QCOMPARE(navigator->pops, 0);

    appState->setPluginData("form", Json{{"url", "http://"}, {"name", "n"}});
    run(json(R"({"action":"setPluginData","key":"done","value":true,
                 "validate":[{"bind":"pluginData.form.url","url":true},
                             {"bind":"pluginData.form.name","required":true}]})"),
        true);
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(jsonText(data("done")), u"true"_s);
    QCOMPARE(navigator->pops, 1);
}

void tst_NodeActionRunner::validationDialogHoldsTheRun()
{
    dialogs.closeAtOnce = false;
    bool finished = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await renderer->actions().runAction(
            json(R"({"action":"p.go","validate":[{"bind":"pluginData.none.x","required":true}]})"));
        finished = true;
    };
    auto task = runner();
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    QVERIFY(!finished);
    dialogs.close();
    QVERIFY(finished);
    QVERIFY(manager->runs.empty());
}

void tst_NodeActionRunner::deviceCommandSkipsValidation()
{
    // A plugin command under the device id is never run from here.
    manager->answers["bluetooth.run"] = ScriptedCommandManager::Answer(Json{{"__action", "x"}});
    run(json(R"({"command":"bluetooth.run","operation":"scan",
                 "validate":[{"bind":"pluginData.none.x","required":true}]})"),
        true);
    QVERIFY(dialogs.shown.empty());
    QVERIFY(manager->runs.empty());
    const Json entry = data("bluetooth-test-plugin");
    QVERIFY2(entry.is_object() && entry.contains("bluetooth"), dumpJson(entry).c_str());
    QCOMPARE(lenientFlag(entry.at("bluetooth"), "ok", true), false);
    // No save, refresh or close follow a device operation of its own.
    QCOMPARE(navigator->pops, 0);
}

void tst_NodeActionRunner::deviceNameBeforeCommand()
{
    // The groups are tested in order: the platform group matches the command before nothing
    // else matches the name.
    run(json(R"({"action":"p.go","command":"clipboard.run","operation":"readText"})"));
    QVERIFY(manager->runs.empty());
    QVERIFY(data("platform-apis-test-plugin").is_object());
}

void tst_NodeActionRunner::unknownNamesRunAsCommands_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("showModal") << u"showModal"_s;
    QTest::newRow("showForm") << u"showForm"_s;
    QTest::newRow("saveTextFile") << u"saveTextFile"_s;
    QTest::newRow("ui.hide") << u"ui.hide"_s;
}

void tst_NodeActionRunner::unknownNamesRunAsCommands()
{
    QFETCH(QString, name);
    const Json action{{"action", name.toStdString()}};
    QCOMPARE(failureOf(action, true), u"Exception: Command not found: "_s + name);
    QCOMPARE(texts(manager->runIds()), QStringList{name});
    QVERIFY(applied.empty());
    QCOMPARE(navigator->pops, 0);
}

void tst_NodeActionRunner::commandContextAndResult()
{
    renderer->textModels().modelFor("field").setText(u"typed"_s);
    manager->answers["p.go"] = ScriptedCommandManager::Answer(Json{{"__action", "next"}});
    const Json action = json(R"({"__action":"other","command":"p.go","payload":null,"close":true})");
    refreshes = 0;
    run(action, true);
    QCOMPARE(texts(manager->runIds()), QStringList{u"p.go"_s});
    const Json &context = manager->runs[0].second;
    QVERIFY(context.contains("payload"));
    QVERIFY(context.at("payload").is_null());
    QCOMPARE(jsonText(context.at("action")), jsonText(action));
    QCOMPARE(lenientText(context.at("uiState").at("field"), "value"), "typed");
    QCOMPARE(texts(applied), QStringList{QString::fromUtf8(R"({"__action":"next"})")});
    QVERIFY(refreshes > 0);
    QCOMPARE(navigator->pops, 1);

    // Without a payload key the context has none.
    run(json(R"({"action":"p.go"})"));
    QVERIFY(!manager->runs[1].second.contains("payload"));
}

void tst_NodeActionRunner::nothingToRunDoesNothing()
{
    refreshes = 0;
    run(json(R"({"label":"nothing"})"), true);
    run(json(R"({"action":"p.go","command":""})"), true);
    run(json(R"({"action":null,"__action":null})"), true);
    QVERIFY(manager->runs.empty());
    QCOMPARE(refreshes, 0);
    QCOMPARE(navigator->pops, 0);
}

void tst_NodeActionRunner::chainClosesAfterItsLastMapStepOnly()
{
    std::vector<std::string> seenAtPop;
    navigator->onPop = [&] {
        seenAtPop.push_back(dumpJson(data("a")) + " " + dumpJson(data("b")));
    };
    run(json(R"({"actions":[{"action":"setPluginData","key":"a","value":1},
                            {"action":"setPluginData","key":"b","value":2}]})"),
        true);
    QCOMPARE(navigator->pops, 1);
    QCOMPARE(texts(seenAtPop), QStringList{u"1 2"_s});

    // Without closeCurrentModal no step closes.
    navigator->dialogs = 1;
    run(json(R"({"actions":[{"action":"setPluginData","key":"a","value":3}]})"), false);
    QCOMPARE(navigator->pops, 1);
}

void tst_NodeActionRunner::chainWithLastEntryNotAMapStaysOpen()
{
    run(json(R"({"actions":[{"action":"setPluginData","key":"a","value":1},"tail"]})"), true);
    QCOMPARE(jsonText(data("a")), u"1"_s);
    QCOMPARE(navigator->pops, 0);
}

void tst_NodeActionRunner::chainIsValidatedOnceAndStepsByThemselves()
{
    // The chain's own rule fails: no step runs.
    run(json(R"({"validate":[{"bind":"pluginData.none.x","label":"X","required":true}],
                 "actions":[{"action":"setPluginData","key":"a","value":1}]})"),
        true);
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(dialogs.shown[0].second, "X is required.");
    QCOMPARE(jsonText(data("a")), u"\"<absent>\""_s);

    // A step's own failed rule skips that step only; the last step still closes.
    appState->setPluginData("form", Json{{"x", "set"}});
    run(json(R"({"validate":[{"bind":"pluginData.form.x","required":true}],
                 "actions":[{"action":"setPluginData","key":"a","value":1},
                            {"action":"setPluginData","key":"b","value":2,
                             "validate":[{"bind":"pluginData.none.y","label":"Y","required":true}]},
                            {"action":"setPluginData","key":"c","value":3}]})"),
        true);
    QCOMPARE(dialogs.shown.size(), std::size_t(2));
    QCOMPARE(dialogs.shown[1].second, "Y is required.");
    QCOMPARE(jsonText(data("a")), u"1"_s);
    QCOMPARE(jsonText(data("b")), u"\"<absent>\""_s);
    QCOMPARE(jsonText(data("c")), u"3"_s);
    QCOMPARE(navigator->pops, 1);
}

void tst_NodeActionRunner::chainAndNameRunsTheChainOnly()
{
    manager->answers["p.step"] = ScriptedCommandManager::Answer(Json());
    run(json(R"({"action":"p.named","command":"p.command","actions":[{"action":"p.step"}]})"));
    QCOMPARE(texts(manager->runIds()), QStringList{u"p.step"_s});
}

void tst_NodeActionRunner::closingRules_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<bool>("closeCurrentModal");
    QTest::addColumn<int>("pops");
    QTest::newRow("close pops whatever the flags say")
        << QByteArray(R"({"action":"close","close":false})") << false << 1;
    QTest::newRow("effect closes a modal") << QByteArray(R"({"action":"setFields"})") << true << 1;
    QTest::newRow("close false keeps it open")
        << QByteArray(R"({"action":"setFields","close":false})") << true << 0;
    QTest::newRow("close given as text still closes")
        << QByteArray(R"({"action":"setFields","close":"false"})") << true << 1;
    QTest::newRow("not a modal run") << QByteArray(R"({"action":"setFields"})") << false << 0;
    QTest::newRow("debug.log never closes") << QByteArray(R"({"action":"debug.log"})") << true << 0;
    QTest::newRow("ui.setText never closes")
        << QByteArray(R"({"action":"ui.setText","targetId":"t","value":"v"})") << true << 0;
    QTest::newRow("showMessage closes after the dialog")
        << QByteArray(R"({"action":"showMessage","message":"hi"})") << true << 1;
}

void tst_NodeActionRunner::closingRules()
{
    QFETCH(QByteArray, action);
    QFETCH(bool, closeCurrentModal);
    QFETCH(int, pops);
    run(json(action), closeCurrentModal);
    QCOMPARE(navigator->pops, pops);
}

void tst_NodeActionRunner::closeOfAnUnmountedRendererPopsNothing()
{
    // The window's navigator holds only its first route.
    navigator->dialogs = 0;
    run(json(R"({"action":"close"})"));
    QCOMPARE(navigator->pops, 0);

    navigator->dialogs = 1;
    navigator->isMounted = false;
    run(json(R"({"action":"close"})"));
    QCOMPARE(navigator->pops, 0);

    // A disposed renderer applies no closing rule.
    navigator->isMounted = true;
    renderer->dispose();
    run(json(R"({"action":"setFields"})"), true);
    QCOMPARE(navigator->pops, 0);

    // The navigator given to the run is the one that pops.
    auto given = std::make_shared<FakeNavigator>();
    awaitTask(renderer->actions().runAction(json(R"({"action":"close"})"), NodeActionRun{given, false}));
    QCOMPARE(given->pops, 1);
    QCOMPARE(navigator->pops, 0);
}

void tst_NodeActionRunner::setPluginData_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("stored");   // empty: the run fails
    QTest::addColumn<QString>("failure");
    QTest::newRow("value null stores null")
        << QByteArray(R"({"action":"setPluginData","key":"k","value":null,"data":1})") << u"null"_s
        << QString();
    QTest::newRow("without value, data")
        << QByteArray(R"({"action":"setPluginData","key":"k","data":{"b":2}})")
        << QString::fromUtf8(R"({"a":1,"b":2})") << QString();
    QTest::newRow("no key") << QByteArray(R"({"action":"setPluginData","value":1})") << QString()
                            << u"Exception: setPluginData requires a key"_s;
    QTest::newRow("empty key") << QByteArray(R"({"action":"setPluginData","key":"","value":1})")
                               << QString() << u"Exception: setPluginData requires a key"_s;
}

void tst_NodeActionRunner::setPluginData()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, stored);
    QFETCH(QString, failure);
    appState->setPluginData("k", Json{{"a", 1}});
    QCOMPARE(failureOf(json(action)), failure);
    QCOMPARE(jsonText(data("k")), stored.isEmpty() ? QString::fromUtf8(R"({"a":1})") : stored);
}

void tst_NodeActionRunner::setFields()
{
    auto request = appState->activeRequest;
    QVERIFY(request);
    run(json(R"({"action":"setFields","fields":{"activeRequest.url":"http://h/",
                 "activeRequest.headers":{"A":1,"B":null},"pluginData.p.n":null}})"));
    QCOMPARE(request->url, "http://h/");
    QCOMPARE(headerOf(*request, "A"), "1");
    QCOMPARE(headerOf(*request, "B"), "");
    QCOMPARE(renderer->readBind("pluginData.p.n"), "");

    // Headers given as a list change nothing; fields that are not a map write nothing but still
    // refresh and close.
    run(json(R"({"action":"setFields","fields":{"activeRequest.headers":["x"]}})"));
    QCOMPARE(headerOf(*request, "A"), "1");
    refreshes = 0;
    run(json(R"({"action":"setFields","fields":[1]})"), true);
    QVERIFY(refreshes > 0);
    QCOMPARE(navigator->pops, 1);
}

void tst_NodeActionRunner::setValueAndSetText()
{
    auto request = appState->activeRequest;
    request->url = "http://before/";
    TextModel &model = renderer->textModels().modelFor("urlInput");
    model.setText(u"http://before/"_s);

    run(json(R"({"action":"ui.setText","targetId":" urlInput ","value":"http://text/"})"));
    QCOMPARE(model.text(), u"http://text/"_s);
    QCOMPARE(model.cursor(), model.text().size());
    QCOMPARE(request->url, "http://before/");

    run(json(R"({"action":"ui.setValue","targetId":"urlInput","value":"http://value/"})"));
    QCOMPARE(request->url, "http://value/");
    const Json overrides = json(R"({"value":"http://value/","text":"http://value/"})");
    QCOMPARE(jsonText(renderer->runtimeNodeOverridesFor("urlInput")), jsonText(overrides));
    QCOMPARE(steps.size(), std::size_t(2));
    QVERIFY(steps[0].starts_with("setText "));
    QVERIFY(steps[1].starts_with("setValue "));
    QVERIFY(steps[1].find("\"notify\":true") != std::string::npos);

    // A target bound only through its input writes that bind; another target writes none.
    sharedControllerBinds()["noteInput"] = "pluginData.notes.text";
    run(json(R"({"action":"ui.setValue","targetId":"noteInput","value":"hello"})"));
    QCOMPARE(renderer->readBind("pluginData.notes.text"), "hello");
    run(json(R"({"action":"ui.setValue","targetId":"loose","value":"v"})"));
    QCOMPARE(jsonText(data("loose")), u"\"<absent>\""_s);
    QCOMPARE(jsonText(renderer->runtimeNodeOverridesFor("loose")), QString::fromUtf8(R"({"value":"v","text":"v"})"));

    // Without a target id nothing happens at all.
    const std::size_t recorded = steps.size();
    run(json(R"({"action":"ui.setValue","targetId":"  ","value":"v"})"));
    QCOMPARE(steps.size(), recorded);
}

void tst_NodeActionRunner::debugLogLine()
{
    run(json(R"({"action":"debug.log"})"));
    run(json(R"({"action":"debug.log","level":"warn","pluginId":"p","message":"hi"})"));
    const Json lines = data("pluginDebugLogs");
    QCOMPARE(lines.size(), std::size_t(2));
    const QString first = QString::fromStdString(lines[0].get<std::string>());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3,6}\\] "
                                "\\[info\\] \\[unknown-plugin\\] Debug log$"))
                 .match(first)
                 .hasMatch(),
             qPrintable(first));
    QVERIFY(lines[1].get<std::string>().ends_with("] [warn] [p] hi"));
}

void tst_NodeActionRunner::ownershipReport()
{
    layout = json(R"({"type":"column","id":"root","children":[
        {"type":"row","id":"r","pluginOwner":"p1","children":[
            {"type":"button","id":"b","ownerPluginId":"p2"},
            {"type":"button","id":"nameless","pluginOwner":"","ownerPluginId":"p3"},
            {"type":"text","pluginId":"p4"}]},
        {"type":"tabs","id":"t","pluginId":"p5","tabs":[{"id":"r","pluginOwner":"p6"}]}]})");
    appState->setPluginData("owners", Json{{"keep", true}});
    run(json(R"({"action":"ui.ownership.inspect","resultKey":"owners"})"));
    const Json report = data("owners");
    QCOMPARE(jsonText(report.at("owners")), QString::fromUtf8(R"({"r":"p6","b":"p2","t":"p5"})"));
    QVERIFY(report.at("updatedAt").is_string());
    QVERIFY(report.at("keep") == Json(true));
    QCOMPARE(jsonText(collectUiOwnership(Json::array())), u"{}"_s);
}

void tst_NodeActionRunner::triggerCoreTarget()
{
    run(json(R"({"action":"triggerCoreTarget","targetId":" core.headers.addButton "})"), true);
    QCOMPARE(texts(coreTriggers), QStringList{u"core.headers.addButton"_s});
    QVERIFY(manager->runs.empty());
    QCOMPARE(navigator->pops, 1);

    coreTriggerAnswer = false;
    QCOMPARE(failureOf(json(R"({"action":"triggerCoreTarget","targetId":"core.body.addButton"})")),
             u"Exception: Core target could not be triggered: core.body.addButton"_s);
    QCOMPARE(failureOf(json(R"({"action":"triggerCoreTarget"})")),
             u"Exception: triggerCoreTarget action requires a targetId"_s);
}

void tst_NodeActionRunner::directoryScans()
{
    ScriptedFilePicker picker;
    manager->answers["core.plugin.scanDirectory"] =
        ScriptedCommandManager::Answer(Json{{"__action", "scanned"}});

    picker.answers = {std::string(" /plugins/here "), std::nullopt, std::string("  ")};
    run(json(R"({"command":"core.plugin.scanDirectoryPicker",
                 "validate":[{"bind":"pluginData.none.x","required":true}]})"));
    run(json(R"({"action":"core.plugin.scanDirectoryPicker"})"));
    run(json(R"({"action":"core.plugin.scanDirectoryPicker"})"));
    QCOMPARE(texts(picker.requests), QStringList(3, u"directory Select plugins directory"_s));
    QCOMPARE(texts(manager->runIds()), QStringList{u"core.plugin.scanDirectory"_s});
    QCOMPARE(jsonText(manager->runs[0].second), QString::fromUtf8(R"({"directoryPath":"/plugins/here"})"));
    QCOMPARE(texts(applied), QStringList{QString::fromUtf8(R"({"__action":"scanned"})")});
    QVERIFY(dialogs.shown.empty());
    QCOMPARE(jsonText(data("pluginDirectoryScan")), u"\"<absent>\""_s);

    // The native action first resets the scan entry to an empty scan of the directory.
    picker.answers = {std::string("/other")};
    run(json(R"({"action":{"name":"scanPluginDirectory"}})"));
    const Json scan = data("pluginDirectoryScan");
    QCOMPARE(lenientText(scan, "directory"), "/other");
    QCOMPARE(jsonText(scan.at("files")), u"[]"_s);
    QVERIFY(scan.at("autoScannedAt").is_null());
    QCOMPARE(manager->runs.size(), std::size_t(2));
}

void tst_NodeActionRunner::nativeActionWithAnotherNameRunsItsCommand()
{
    manager->answers["p.go"] = ScriptedCommandManager::Answer(Json());
    manager->answers["p.named"] = ScriptedCommandManager::Answer(Json());
    run(json(R"({"action":{"name":"other"},"command":"p.go"})"));
    run(json(R"({"type":"native","name":"other","action":"p.named"})"));
    run(json(R"({"action":{"name":"other"}})"), true);
    QCOMPARE(texts(manager->runIds()), (QStringList{u"p.go"_s, u"p.named"_s}));
    QCOMPARE(navigator->pops, 0);
}

void tst_NodeActionRunner::nestingIsBounded()
{
    // A result that runs its own action again.
    manager->answers["p.loop"] = ScriptedCommandManager::Answer(Json());
    ports().handlePluginActionResult = [this](Json) {
        return renderer->actions().runAction(json(R"({"action":"p.loop"})"));
    };
    QCOMPARE(failureOf(json(R"({"action":"p.loop"})")),
             u"Exception: Node actions are nested deeper than 32 levels"_s);
    QCOMPARE(manager->runs.size(), std::size_t(NodeActionRunner::nestingLimit));
    QCOMPARE(renderer->composition.actions.runner.runsInProgress(), 0);
}

QTEST_GUILESS_MAIN(tst_NodeActionRunner)
#include "tst_node_action_runner.moc"
