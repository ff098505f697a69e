#include "ai/AiPluginValidation.h"
#include "ai/AiPluginValidationTools.h"
#include "ai/AiValidationSandbox.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"
#include "workspace/JsonFilePreferencesStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr const char *kPlacement = "rightPanel";

// A plugin that passes every structural check for kPlacement, with `members` added to its
// module (after a comma).
std::string pluginSource(const std::string &id, const std::string &members = {})
{
    std::string source = "module.exports = {\n"
                         "  manifest: { id: \"" + id + "\", name: \"" + id + "\", version: \"1.0.0\" },\n"
                         "  transformApp(app, api) { app.placed = \"rightPanel\"; return app; },\n"
                         "  commands: { \"" + id + ".run\": function (ctx) { return { ok: true }; } }";
    if (!members.empty())
        source += ",\n  " + members;
    return source + "\n};\n";
}

Json noIntents()
{
    return AiPluginValidationTools::inferContract("make it blue", Json::object());
}

Json strings(std::initializer_list<const char *> items)
{
    Json list = Json::array();
    for (const char *item : items)
        list.push_back(item);
    return list;
}

// A host that stays as the test made it: no critical refresh after start-up.
class QuietHost : public PluginManager
{
public:
    using PluginManager::PluginManager;

protected:
    QCoro::Task<> refreshCriticalPluginsAfterStartup() override { co_return; }
};

// The user's own workspace and plugin host, with their files in a support directory of their
// own: a saved workspace and one persistently installed plugin whose command answers at once.
struct RealSession
{
    RealSession()
    {
        qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
        preferences = std::make_shared<JsonFilePreferencesStore>(supportDir.filePath(u"preferences.json"_s));
        state = std::make_unique<AppState>(preferences);
        state->createCollectionWithName("Mine");
        state->pluginData["userKey"] = "kept";
        awaitTask(state->save());
        host = std::make_unique<QuietHost>(*state, preferences);
        awaitTask(host->installSingleFileJsPlugin(pluginSource("user-plugin")));
        awaitTask(state->save());
    }
    ~RealSession()
    {
        host->dispose();
        host.reset();
        state.reset();
        preferences.reset();
    }

    // Every file of the support directory with its bytes.
    std::map<QString, QByteArray> files() const
    {
        std::map<QString, QByteArray> found;
        const QDir dir(supportDir.path());
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                found[name] = file.readAll();
        }
        return found;
    }

    QTemporaryDir supportDir;
    std::shared_ptr<JsonFilePreferencesStore> preferences;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QuietHost> host;
};

} // namespace

class tst_PluginValidation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void inferContract_data();
    void inferContract();
    void validateSourceStatic_data();
    void validateSourceStatic();
    void reportKeepsItsKeyOrder();
    void contractFromUiContext();
    void summary();
    void sandboxCannotPersist();
    void sandboxStopsTimersOnDispose();
    void fullValidation_data();
    void fullValidation();
    void validationStopsDeclaredTimers();
    void validationLeavesTheUsersFilesAlone();
    void stalledTransformCostsOnlyTheSandbox();
};

void tst_PluginValidation::initTestCase()
{
    // Sandboxes run in worker processes of their own; the user's host in the process-wide one.
    setPluginScriptMode(PluginScriptMode::Worker);
}

void tst_PluginValidation::inferContract_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QByteArray>("registry");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray sendShow =
        R"({"type":"sendThenShowResponse","description":"A plugin button must send the active request, wait for completion, then show the response in a modal/window/popup or inline response display.","requiredCommand":"core.request.send","requiredCallback":"afterSendCommand"})";
    const QByteArray click =
        R"({"type":"clickTarget","targetId":"core.request.sendButton","description":"A plugin button must click/run the Send button."})";
    const QByteArray copyDescription =
        R"("description":"A plugin button must read the source value and write it to the target value.")";
    const QByteArray setDescription =
        R"("description":"A plugin button must set the inspected target value or label.")";
    // A url field known only by its bind, and the body editor.
    const QByteArray registry =
        R"({"addressField":{"label":"Address","bind":"activeRequest.url","aliases":["where"]},
            "skipped":"not a record",
            "core.request.body":{"targetId":"core.request.bodyEditor","label":"Body"}})";

    QTest::newRow("send and show")
        << u"Add a button that sends the request and shows the response in a modal"_s << "{}"_ba
        << R"({"version":1,"prompt":"Add a button that sends the request and shows the response in a modal","intents":[)" +
               sendShow + R"(],"explicitSelectors":[],"currentTargets":{}})";
    QTest::newRow("send without showing clicks Send")
        << u"Add a button that sends the request"_s << "{}"_ba
        << R"({"version":1,"prompt":"Add a button that sends the request","intents":[)" + click +
               R"(],"explicitSelectors":[],"currentTargets":{}})";
    QTest::newRow("run the request clicks Send")
        << u"  run the request  "_s << "{}"_ba
        << R"({"version":1,"prompt":"  run the request  ","intents":[)" + click +
               R"(],"explicitSelectors":[],"currentTargets":{}})";
    QTest::newRow("copy between two selectors")
        << u"copy #urlInput into #headerValue"_s << "{}"_ba
        << R"({"version":1,"prompt":"copy #urlInput into #headerValue","intents":[{"type":"copyValue","sourceTargetId":"urlInput","targetTargetId":"headerValue",)" +
               copyDescription +
               R"(}],"explicitSelectors":["#urlInput","#headerValue"],"currentTargets":{"sourceTargetId":"urlInput","targetTargetId":"headerValue"}})";
    QTest::newRow("put the url into the body looks both up")
        << u"put the url into the body"_s << registry
        << R"({"version":1,"prompt":"put the url into the body","intents":[{"type":"copyValue","sourceTargetId":"addressField","targetTargetId":"core.request.bodyEditor",)" +
               copyDescription +
               R"(}],"explicitSelectors":[],"currentTargets":{"sourceTargetId":"addressField","targetTargetId":"core.request.bodyEditor"}})";
    QTest::newRow("a target not found makes no copy intent")
        << u"put the url into the body"_s
        << R"({"addressField":{"bind":"activeRequest.url"}})"_ba
        << R"({"version":1,"prompt":"put the url into the body","intents":[],"explicitSelectors":[],"currentTargets":{"sourceTargetId":"addressField"}})"_ba;
    QTest::newRow("take from is a copy")
        << u"take the text from #notes into the url field"_s << registry
        << R"({"version":1,"prompt":"take the text from #notes into the url field","intents":[{"type":"copyValue","sourceTargetId":"notes","targetTargetId":"addressField",)" +
               copyDescription +
               R"(}],"explicitSelectors":["#notes"],"currentTargets":{"sourceTargetId":"notes","targetTargetId":"addressField"}})";
    QTest::newRow("set with a quoted value")
        << u"set #status to \"Ready\""_s << "{}"_ba
        << R"({"version":1,"prompt":"set #status to \"Ready\"","intents":[{"type":"setValue","targetId":"status","expectedValue":"Ready",)" +
               setDescription +
               R"(}],"explicitSelectors":["#status"],"currentTargets":{"sourceTargetId":"status"}})";
    QTest::newRow("set with curly quotes")
        << u"Change #title.main To \u201CAll good now\u201D"_s << "{}"_ba
        << QByteArray(R"({"version":1,"prompt":"Change #title.main To \u201cAll good now\u201d","intents":[{"type":"setValue","targetId":"title.main","expectedValue":"All good now",)" +
                      setDescription +
                      R"(}],"explicitSelectors":["#title.main"],"currentTargets":{"sourceTargetId":"title.main"}})");
    QTest::newRow("to inside a word gives no value")
        << u"update #count automatically"_s << "{}"_ba
        << R"({"version":1,"prompt":"update #count automatically","intents":[{"type":"setValue","targetId":"count",)" +
               setDescription +
               R"(}],"explicitSelectors":["#count"],"currentTargets":{"sourceTargetId":"count"}})";
    QTest::newRow("set without a selector makes no intent")
        << u"set the colour to red"_s << "{}"_ba
        << R"({"version":1,"prompt":"set the colour to red","intents":[],"explicitSelectors":[],"currentTargets":{}})"_ba;
    QTest::newRow("all intents in their order")
        << u"update #a:b and #c, copy it, then send and display"_s << "{}"_ba
        << R"({"version":1,"prompt":"update #a:b and #c, copy it, then send and display","intents":[)" +
               sendShow +
               R"(,{"type":"copyValue","sourceTargetId":"a:b","targetTargetId":"c",)" +
               copyDescription + R"(},{"type":"setValue","targetId":"a:b",)" + setDescription +
               R"(}],"explicitSelectors":["#a:b","#c"],"currentTargets":{"sourceTargetId":"a:b","targetTargetId":"c"}})";
    QTest::newRow("repeated selectors stay")
        << u"Look at #x, #x"_s << "[1,2]"_ba
        << R"({"version":1,"prompt":"Look at #x, #x","intents":[],"explicitSelectors":["#x","#x"],"currentTargets":{"sourceTargetId":"x","targetTargetId":"x"}})"_ba;
    QTest::newRow("no trigger words")
        << u"make it blue"_s << "{}"_ba
        << R"({"version":1,"prompt":"make it blue","intents":[],"explicitSelectors":[],"currentTargets":{}})"_ba;
}

void tst_PluginValidation::inferContract()
{
    QFETCH(QString, prompt);
    QFETCH(QByteArray, registry);
    QFETCH(QByteArray, expected);
    const Json contract = AiPluginValidationTools::inferContract(prompt.toStdString(), json(registry));
    QCOMPARE(jsonText(contract), jsonText(json(expected)));
}

void tst_PluginValidation::validateSourceStatic_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QByteArray>("contract"); // empty: inferred from the prompt
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("errors");
    QTest::addColumn<QByteArray>("warnings");

    const QString good = QString::fromStdString(pluginSource("p"));
    const QByteArray noIntent = R"([")" + QByteArray(AiPluginValidationTools::noIntentWarning) + R"("])";

    QTest::newRow("empty module") << u"make it blue"_s << QByteArray() << u"module.exports = {}"_s
        << R"(["Plugin source is missing module.exports.manifest.","Plugin source must define transformApp.","Plugin source must define commands for button behavior.","Plugin must append visible UI to placement \"rightPanel\"."])"_ba
        << noIntent;
    QTest::newRow("prose before the module") << u"make it blue"_s << QByteArray()
        << u"Here it is: "_s + good << R"(["Plugin source must start with module.exports."])"_ba
        << noIntent;
    QTest::newRow("placement in another case") << u"make it blue"_s << QByteArray()
        << QString(good).replace(u"rightPanel"_s, u"RightPanel"_s)
        << R"(["Plugin must append visible UI to placement \"rightPanel\"."])"_ba << noIntent;
    QTest::newRow("structure alone passes") << u"make it blue"_s << QByteArray() << good
        << "[]"_ba << noIntent;

    QTest::newRow("send and show missing everything")
        << u"send the request and show the response"_s << QByteArray() << good
        << R"(["Prompt asks to send and show the response, but plugin does not run core.request.send.","Prompt asks to show the response after Send, but plugin does not use payload.afterSendCommand.","Prompt asks to show/echo/display the response, but plugin does not return showModal or render lastResponseBody.","Response display command does not read ctx.responseBody, ctx.response, payload.response, or lastResponse."])"_ba
        << "[]"_ba;
    QTest::newRow("send and show done")
        << u"send the request and show the response"_s << QByteArray()
        << good + u"// { __action: \"runCommand\", command: \"core.request.send\", payload: { afterSendCommand: \"p.show\" } }\n"
                  u"// return { __action: \"showModal\", content: ctx.responseBody };"_s
        << "[]"_ba << "[]"_ba;
    QTest::newRow("click without the send button")
        << u"send it"_s << QByteArray() << good
        << R"(["Prompt asks to click \"core.request.sendButton\", but plugin source does not target it."])"_ba
        << "[]"_ba;
    QTest::newRow("click through the send command")
        << u"send it"_s << QByteArray() << good + u"// runCommand CORE.REQUEST.SEND"_s << "[]"_ba
        << "[]"_ba;
    QTest::newRow("click another target")
        << QString() << R"({"intents":[{"type":"clickTarget","targetId":"my.Button"},{"type":"clickTarget"}]})"_ba
        << good + u"// core.request.send"_s
        << R"(["Prompt asks to click \"my.Button\", but plugin source does not target it."])"_ba
        << "[]"_ba;

    QTest::newRow("copy read and written")
        << u"copy #urlInput into #headerValue"_s << QByteArray()
        << good + u"// const v = ctx.dollar(\"#urlInput\")\n   .val( );\n ctx.dollar('#HEADERVALUE').val(v)"_s
        << "[]"_ba << "[]"_ba;
    QTest::newRow("copy written through ui.setValue")
        << u"copy #urlInput into #headerValue"_s << QByteArray()
        << good + u"// const v = ctx.dollar(\"#urlInput\").val(); return { __action: \"ui.setValue\", targetId: \"headerValue\", value: v }"_s
        << "[]"_ba << "[]"_ba;
    QTest::newRow("copy calls out of reach")
        << u"copy #urlInput into #headerValue"_s << QByteArray()
        << good + u"// ctx.dollar(\"#urlInput\")"_s + QString(121, u'x') + u".val()\n// ctx.dollar(\"#headerValue\")"_s +
               QString(161, u'y') + u".val(v)"_s
        << R"(["Prompt asks to copy a value from \"#urlInput\", but plugin does not read it with ctx.dollar(\"#urlInput\").val().","Prompt asks to copy into \"#headerValue\", but plugin does not write that target with .val(value) or ui.setValue."])"_ba
        << "[]"_ba;
    QTest::newRow("copy broken by a statement end")
        << u"copy #urlInput into #headerValue"_s << QByteArray()
        << good + u"// ctx.dollar(\"#urlInput\"); x.val()\n// ctx.dollar(\"#headerValue\"); y.val(v)"_s
        << R"(["Prompt asks to copy a value from \"#urlInput\", but plugin does not read it with ctx.dollar(\"#urlInput\").val().","Prompt asks to copy into \"#headerValue\", but plugin does not write that target with .val(value) or ui.setValue."])"_ba
        << "[]"_ba;
    QTest::newRow("any .val(); reads the source")
        << u"copy #urlInput into #headerValue"_s << QByteArray()
        << good + u"// #urlInput; other.val(); #headerValue.val(v)"_s << "[]"_ba << "[]"_ba;
    QTest::newRow("copy with a target missing warns")
        << QString() << R"({"intents":[{"type":"copyValue","sourceTargetId":"a"},5,"x"]})"_ba << good
        << "[]"_ba << R"(["Copy-value contract could not infer both source and target."])"_ba;

    QTest::newRow("set missing target and method")
        << u"set #status to \"Ready\""_s << QByteArray() << good
        << R"(["Prompt asks to set \"status\", but plugin source does not target it.","Prompt asks to set/change/update a value, but plugin does not use .val(...), .attr(...), ui.setValue, or ui.setText."])"_ba
        << "[]"_ba;
    QTest::newRow("set done with attr")
        << u"set #status to \"Ready\""_s << QByteArray()
        << good + u"// ctx.dollar(\"#Status\").attr(\"text\", \"Ready\")"_s << "[]"_ba << "[]"_ba;
    QTest::newRow("intents not a list")
        << QString() << R"({"intents":{"type":"setValue"}})"_ba << good << "[]"_ba << noIntent;
}

void tst_PluginValidation::validateSourceStatic()
{
    QFETCH(QString, prompt);
    QFETCH(QByteArray, contract);
    QFETCH(QString, source);
    QFETCH(QByteArray, errors);
    QFETCH(QByteArray, warnings);
    const Json used = contract.isEmpty()
                          ? AiPluginValidationTools::inferContract(prompt.toStdString(), Json::object())
                          : json(contract);
    const Json report = AiPluginValidationTools::validateSourceStatic(
        used, "Name", kPlacement, prompt.toStdString(), source.toStdString());
    QCOMPARE(jsonText(report.at("errors")), jsonText(json(errors)));
    QCOMPARE(jsonText(report.at("warnings")), jsonText(json(warnings)));
    QCOMPARE(report.at("passed").get<bool>(), report.at("errors").empty());
}

void tst_PluginValidation::reportKeepsItsKeyOrder()
{
    const Json contract = noIntents();
    const Json report = AiPluginValidationTools::validateSourceStatic(contract, "Echo", "footer",
                                                                      "make it blue", "nothing");
    QCOMPARE(jsonText(report),
             jsonText(Json{{"passed", false},
                           {"prompt", "make it blue"},
                           {"name", "Echo"},
                           {"placementId", "footer"},
                           {"contract", contract},
                           {"errors", strings({"Plugin source must start with module.exports.",
                                               "Plugin source is missing module.exports.manifest.",
                                               "Plugin source must define transformApp.",
                                               "Plugin source must define commands for button behavior.",
                                               "Plugin must append visible UI to placement \"footer\"."})},
                           {"warnings", strings({AiPluginValidationTools::noIntentWarning})}}));
}

void tst_PluginValidation::contractFromUiContext()
{
    const Json context = json(R"({"targetRegistry":{"skip":7,"core.request.url":{"bind":"activeRequest.url"}},"nodes":[]})");
    QCOMPARE(jsonText(AiPluginValidation::inferAiPluginValidationContract("copy the url to the body", context)
                          .at("currentTargets")),
             u"{\"sourceTargetId\":\"core.request.url\"}"_s);
    // Without a registry nothing is looked up.
    QCOMPARE(jsonText(AiPluginValidation::inferAiPluginValidationContract(
                          "copy the url to the body", json(R"({"targetRegistry":[1]})"))
                          .at("currentTargets")),
             u"{}"_s);
}

void tst_PluginValidation::summary()
{
    QCOMPARE(AiPluginValidation::pluginValidationSummary(json(R"({"errors":[]})")),
             std::string("Unknown validation failure."));
    QCOMPARE(AiPluginValidation::pluginValidationSummary(json(R"({"errors":"x"})")),
             std::string("Unknown validation failure."));
    QCOMPARE(AiPluginValidation::pluginValidationSummary(json(R"({"errors":["One.","Two."]})")),
             std::string("One. Two."));
}

void tst_PluginValidation::sandboxCannotPersist()
{
    QTemporaryDir supportDir;
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());

    AiValidationSandbox sandbox;
    AppState &state = sandbox.state();
    QVERIFY(!state.hasStorage());
    QCOMPARE(state.activeRequest->url, std::string(AiValidationSandbox::placeholderUrl));
    QCOMPARE(state.activeCollection->name, std::string("My Collection"));
    QCOMPARE(jsonText(state.pluginData),
             jsonText(json(R"({"lastResponseBody":"validation response body","lastResponse":{"statusCode":200,"headers":{},"body":"validation response body"}})")));

    QSignalSpy saveRuns(&state, &AppState::saveRunFinished);
    state.scheduleSave(1ms);
    QVERIFY(!state.hasUnsavedChanges());
    awaitTask(state.save());
    awaitTask(sandbox.install(pluginSource("sandboxed")));
    QTest::qWait(50);
    QCOMPARE(saveRuns.count(), 0);
    QCOMPARE(sandbox.host().listPlugins().size(), std::size_t(1));
    QCOMPARE(QDir(supportDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    // Its scripts ran in its own worker, not in the process-wide one.
    QVERIFY(sandbox.host().ownScriptWorker());
    QVERIFY(sandbox.host().ownScriptWorker()->nextRequestId() > 1);
}

void tst_PluginValidation::sandboxStopsTimersOnDispose()
{
    AiValidationSandbox sandbox;
    awaitTask(sandbox.install(pluginSource(
        "ticking", R"(timers: [{ id: "tick", name: "Tick", command: "ticking.run", intervalSeconds: 1 }])")));
    // The timers start in a pass of their own after the install.
    QTRY_COMPARE(sandbox.host().runningPluginTimerCount(), std::size_t(1));
    sandbox.dispose();
    QCOMPARE(sandbox.host().runningPluginTimerCount(), std::size_t(0));
    QVERIFY(!sandbox.host().ownScriptWorker()->isRunning());
}

void tst_PluginValidation::fullValidation_data()
{
    QTest::addColumn<QString>("source");
    // The last error, when it ends in "*", is a prefix.
    QTest::addColumn<QByteArray>("errors");

    QTest::newRow("a sound plugin passes") << QString::fromStdString(pluginSource("sound")) << "[]"_ba;
    QTest::newRow("empty module")
        << u"module.exports = {}"_s
        << R"(["Plugin source is missing module.exports.manifest.","Plugin source must define transformApp.","Plugin source must define commands for button behavior.","Plugin must append visible UI to placement \"rightPanel\".","Plugin registered no commands."])"_ba;
    QTest::newRow("empty commands")
        << QString::fromStdString(pluginSource("idle")).replace(u"\"idle.run\": function (ctx) { return { ok: true }; }"_s, QString())
        << R"(["Plugin registered no commands."])"_ba;
    QTest::newRow("a throwing transform does not fail")
        << QString::fromStdString(pluginSource("thrower")).replace(u"app.placed"_s, u"throw new Error('no'); app.placed"_s)
        << "[]"_ba;
    QTest::newRow("a module that does not parse")
        << u"module.exports = { manifest: {, transformApp commands rightPanel"_s
        << R"(["Plugin could not be loaded in the validation runtime: Exception: Invalid plugin: *"])"_ba;
    QTest::newRow("a module that exports no object")
        << u"module.exports = 5; // manifest transformApp commands rightPanel"_s
        << R"(["Plugin could not be loaded in the validation runtime: Exception: Invalid plugin: *"])"_ba;
}

void tst_PluginValidation::fullValidation()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, errors);
    const Json contract = noIntents();
    const Json report = awaitTask(AiPluginValidation::validateGeneratedPluginSource(
        contract, "Gen", kPlacement, "make it blue", source.toStdString()));

    const Json expected = json(errors);
    const Json &actual = report.at("errors");
    QCOMPARE(actual.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const std::string want = expected[index].get<std::string>();
        const std::string got = actual[index].get<std::string>();
        if (want.ends_with('*'))
            QVERIFY2(got.starts_with(want.substr(0, want.size() - 1)) && got.size() >= want.size(),
                     got.c_str());
        else
            QCOMPARE(got, want);
    }
    QCOMPARE(report.at("passed").get<bool>(), expected.empty());
    QCOMPARE(jsonText(report.at("warnings")), jsonText(strings({AiPluginValidationTools::noIntentWarning})));
    QCOMPARE(jsonText(report.at("contract")), jsonText(contract));
    QStringList keys;
    for (const auto &[key, value] : report.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, (QStringList{u"passed"_s, u"prompt"_s, u"name"_s, u"placementId"_s,
                                u"contract"_s, u"errors"_s, u"warnings"_s}));
}

void tst_PluginValidation::validationStopsDeclaredTimers()
{
    std::optional<std::size_t> runningAfter;
    AiValidationSettings settings;
    settings.sandboxDisposed = [&](const PluginManager &host) {
        runningAfter = host.runningPluginTimerCount();
    };
    const Json report = awaitTask(AiPluginValidation::validateGeneratedPluginSource(
        noIntents(), "Gen", kPlacement, "make it blue",
        pluginSource("ticker", R"(timers: [{ id: "t", command: "ticker.run", intervalSeconds: 1 }])"),
        settings));
    QVERIFY2(report.at("passed").get<bool>(), dumpJson(report).c_str());
    QVERIFY(runningAfter.has_value());
    QCOMPARE(*runningAfter, std::size_t(0));
}

void tst_PluginValidation::validationLeavesTheUsersFilesAlone()
{
    RealSession session;
    const std::map<QString, QByteArray> before = session.files();
    const std::string userSource = session.host->listPlugins().front()->mainJs();
    QVERIFY(before.contains(u"app_state.json"_s));
    QVERIFY(before.contains(u"plugins.json"_s));
    QVERIFY(before.contains(u"preferences.json"_s));

    // The generated plugin has the user's plugin id and a timer: nothing of it may reach the
    // user's host or files.
    const std::string generated = pluginSource(
        "user-plugin", R"(timers: [{ id: "t", command: "user-plugin.run", intervalSeconds: 1 }])");
    const Json report = awaitTask(AiPluginValidation::validateGeneratedPluginSource(
        noIntents(), "Gen", kPlacement, "make it blue", generated));
    QVERIFY2(report.at("passed").get<bool>(), dumpJson(report).c_str());
    QTest::qWait(200);

    QVERIFY(session.files() == before);
    QCOMPARE(session.host->listPlugins().size(), std::size_t(1));
    QCOMPARE(session.host->listPlugins().front()->mainJs(), userSource);
    QCOMPARE(session.host->runningPluginTimerCount(), std::size_t(0));
}

void tst_PluginValidation::stalledTransformCostsOnlyTheSandbox()
{
    RealSession session;
    const std::uint64_t userTimeoutsBefore = pluginCommandWorker().timedOutRequests();
    // The user's worker is up before the race starts.
    QCOMPARE(jsonText(awaitTask(session.host->runCommand("user-plugin.run"))), u"{\"ok\":true}"_s);

    AiValidationSettings settings;
    settings.workerTimeouts.request = 1500ms;
    const std::string stalling = pluginSource("stalling");
    const std::string source = QString::fromStdString(stalling)
                                   .replace(u"app.placed"_s, u"while (true) {} app.placed"_s)
                                   .toStdString();
    std::optional<Json> report;
    QElapsedTimer clock;
    clock.start();
    auto validation = [&]() -> QCoro::Task<> {
        report = co_await AiPluginValidation::validateGeneratedPluginSource(
            noIntents(), "Gen", kPlacement, "make it blue", source, settings);
    }();
    // Well inside the sandbox's stalled transform, the user's command is issued and answers.
    QTest::qWait(800);
    QVERIFY(!report);
    QElapsedTimer commandClock;
    commandClock.start();
    QCOMPARE(jsonText(awaitTask(session.host->runCommand("user-plugin.run"))), u"{\"ok\":true}"_s);
    QVERIFY2(commandClock.elapsed() < 1000, QByteArray::number(commandClock.elapsed()));
    QVERIFY(!report);

    QTRY_VERIFY_WITH_TIMEOUT(report.has_value(), 20000);
    QVERIFY(clock.elapsed() >= 1500);
    QCOMPARE(report->at("passed").get<bool>(), false);
    QCOMPARE(jsonText(report->at("errors")),
             jsonText(strings({"Plugin could not be loaded in the validation runtime: Exception: Plugin "
                               "command exceeded 8s."})));
    // The user's worker never timed out or restarted, and still answers.
    QCOMPARE(pluginCommandWorker().timedOutRequests(), userTimeoutsBefore);
    QCOMPARE(jsonText(awaitTask(session.host->runCommand("user-plugin.run"))), u"{\"ok\":true}"_s);
}

QTEST_GUILESS_MAIN(tst_PluginValidation)
#include "tst_plugin_validation.moc"
