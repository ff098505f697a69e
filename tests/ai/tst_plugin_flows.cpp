#include "ai/AiPluginFlows.h"
#include "ai/GeneratedPluginFiles.h"
#include "ai/OpenAiClient.h"
#include "ai/OpenAiCredentialStore.h"
#include "common/FileWrites.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/FakeAiServer.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "support/MemorySecretStore.h"
#include "workspace/AppState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

constexpr const char *kKey = "sk-flow-1a2b3c4d";

// A generated plugin for the right panel whose command answers {ok: true}; `commands` may be
// left empty, which fails validation.
std::string generated(const std::string &id, bool withCommand = true)
{
    return "module.exports = {\n"
           "  manifest: { id: \"" + id + "\", name: \"" + id + "\", version: \"1.0.0\" },\n"
           "  transformApp(app, api) { app.where = \"rightPanel\"; return app; },\n"
           "  commands: {" +
           (withCommand ? " \"" + id + ".run\": function (ctx) { return { ok: true }; } " : "") +
           "}\n};";
}

class QuietHost : public PluginManager
{
public:
    using PluginManager::PluginManager;

protected:
    QCoro::Task<> refreshCriticalPluginsAfterStartup() override { co_return; }
};

// The window: results applied as the interpreter applies the two actions these flows meet.
class FakeWindow : public AiPluginFlowHost
{
public:
    explicit FakeWindow(AppState &state) : state(state) {}

    bool mounted() const override { return true; }
    void showMessage(const std::string &text) override { messages.push_back(text); }
    Json uiContext() const override
    {
        return json(R"({"placements":["rightPanel"],"canonicalPlacements":{},"targetRegistry":{}})");
    }
    Json targetCandidates(const std::string &) const override { return Json::array(); }
    QCoro::Task<> handlePluginActionResult(Json result) override
    {
        const std::string action = lenientText(result, "__action");
        if (action == "setPluginData")
            state.setPluginData(lenientText(result, "key"), result.at("value"));
        else if (action == "showMessage")
            dialogs.push_back(lenientText(result, "message"));
        co_return;
    }
    QCoro::Task<> handlePluginActionResultAny(Json result) override
    {
        co_await handlePluginActionResult(std::move(result));
    }
    QCoro::Task<> rebuildRuntimeUi() override
    {
        ++rebuilds;
        co_return;
    }
    void scheduleLocalRefresh() override { ++refreshes; }

    AppState &state;
    std::vector<std::string> messages;
    std::vector<std::string> dialogs;
    int rebuilds = 0;
    int refreshes = 0;
};

QStringList consoleMessages(const AppState &state)
{
    QStringList messages;
    if (const Json *console = findMember(state.pluginData, "aiPluginConsole"))
        for (const Json &entry : *console)
            messages << QString::fromStdString(lenientText(entry, "message"));
    return messages;
}

QStringList generatedFiles()
{
    return QDir(GeneratedPluginFiles::generatedPluginDirectoryPath()).entryList(QDir::Files);
}

} // namespace

class tst_PluginFlows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void buildInstallsARunningPlugin();
    void inputChecks();
    void threeFailedValidationsMakeTwoRepairs();
    void blankNameAndReplacedId();
    void consoleKeepsThirty();
    void twoBuildsAtOnceKeepTheirOwnFiles();
    void repairRewritesAndReinstalls();
    void repairThatDoesNotLoadKeepsTheFile();
    void repairRefusesFilesOutsideTheFolder();

private:
    AiPluginFlows &flows() { return *flowsPart; }
    void build(const std::string &prompt, const std::string &name)
    {
        awaitTask(flows().build(AiBuildInputs{prompt, name, "right panel", kKey, {}, "Build well."}));
    }

    std::unique_ptr<QTemporaryDir> supportDir;
    std::unique_ptr<FakeAiServer> server;
    OpenAiService service;
    std::unique_ptr<MemorySecretStore> secrets;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QuietHost> host;
    std::unique_ptr<FakeWindow> window;
    std::unique_ptr<AiPluginFlows> flowsPart;
};

void tst_PluginFlows::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Worker);
}

void tst_PluginFlows::init()
{
    supportDir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
    server = std::make_unique<FakeAiServer>();
    service = OpenAiService{};
    service.baseUrl = server->baseUrl();
    service.responsesAttempt = 2s;
    service.pause = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    setOpenAiService(&service);
    secrets = std::make_unique<MemorySecretStore>();
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<AppState>(prefs);
    host = std::make_unique<QuietHost>(*state, prefs);
    window = std::make_unique<FakeWindow>(*state);
    flowsPart = std::make_unique<AiPluginFlows>(*state, *host, *window, "https://docs.test/");
}

void tst_PluginFlows::cleanup()
{
    flowsPart.reset();
    window.reset();
    host->dispose();
    host.reset();
    state.reset();
    prefs.reset();
    secrets.reset();
    setOpenAiService(nullptr);
    server.reset();
    supportDir.reset();
}

void tst_PluginFlows::buildInstallsARunningPlugin()
{
    server->reply(FakeAiReply::responsesOutputText("```js\n" + generated("gen-echo") + "\n```"));
    // The support directory as a user's umask may leave it.
    QFile::setPermissions(supportDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther);
    build("  add a button that says ok  ", "  Echo Tool ");

    QCOMPARE(window->messages, (std::vector<std::string>{"Generated plugin loaded: Echo Tool"}));
    QCOMPARE(server->requests().size(), std::size_t(1));
    QCOMPARE(secrets->entries[OpenAiCredentialStore::entryName], std::string(kKey));

    // Installed, enabled and working.
    const PluginList plugins = host->listPlugins();
    QCOMPARE(plugins.size(), std::size_t(1));
    QCOMPARE(plugins.front()->id(), std::string("gen-echo"));
    QVERIFY(plugins.front()->enabled());
    QCOMPARE(jsonText(awaitTask(host->runCommand("gen-echo.run"))), u"{\"ok\":true}"_s);

    // One info entry, written before the file.
    QCOMPARE(consoleMessages(*state), QStringList{u"Generated plugin passed validation."_s});
    const Json &entry = state->pluginData.at("aiPluginConsole").at(0);
    QCOMPARE(lenientText(entry, "level"), std::string("info"));
    QVERIFY(entry.at("details").at("passed").get<bool>());

    const Json record = state->pluginData.at("lastAiGeneratedPlugin");
    QStringList keys;
    for (const auto &[key, value] : record.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, (QStringList{u"id"_s, u"name"_s, u"placement"_s, u"prompt"_s, u"generatedAt"_s,
                                u"path"_s, u"installedByScan"_s, u"installedDirectly"_s,
                                u"pluginCountBefore"_s, u"pluginCountAfter"_s}));
    QCOMPARE(lenientText(record, "name"), std::string("Echo Tool"));
    QCOMPARE(lenientText(record, "placement"), std::string("rightPanel"));
    QCOMPARE(lenientText(record, "prompt"), std::string("add a button that says ok"));
    QCOMPARE(record.at("installedDirectly").get<bool>(), true);
    QCOMPARE(record.at("pluginCountBefore").get<int>(), 0);
    QCOMPARE(record.at("pluginCountAfter").get<int>(), 1);
    QCOMPARE(jsonText(state->pluginData.at("aiGeneratedPlugins")), jsonText(Json::array({record})));

    const QString path = QString::fromStdString(lenientText(record, "path"));
    QVERIFY2(QRegularExpression(u"/generated_plugins/echo_tool_\\d+\\.js$"_s).match(path).hasMatch(),
             qPrintable(path));
    QCOMPARE(readUtf8File(path), plugins.front()->mainJs());
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(int(QFileInfo(path).permissions() & others), 0);
    QCOMPARE(int(QFileInfo(supportDir->path()).permissions() & others), 0);
    QCOMPARE(int(QFileInfo(QFileInfo(path).absolutePath()).permissions() & others), 0);
    // The rescan of the folder was applied.
    QCOMPARE(lenientInteger(state->pluginData.at("pluginDirectoryScan"), "count"), 1);
    QCOMPARE(window->rebuilds, 1);
}

void tst_PluginFlows::inputChecks()
{
    awaitTask(flows().build(AiBuildInputs{"   ", "n", "", kKey, {}, {}}));
    awaitTask(flows().build(AiBuildInputs{"do it", "n", "", "  ", {}, {}}));
    QCOMPARE(window->messages, (std::vector<std::string>{"Describe what the plugin should do first.",
                                                         "OpenAI API key is required."}));
    // A key store that cannot save does not stop the build.
    secrets->available = false;
    server->reply(FakeAiReply::responsesOutputText(generated("gen-session")));
    build("add a button", "Session");
    QCOMPARE(window->messages.size(), std::size_t(4));
    QVERIFY2(window->messages[2].starts_with(
                 "Secure storage is unavailable; using OpenAI key for this session only."),
             window->messages[2].c_str());
    QCOMPARE(window->messages[3], std::string("Generated plugin loaded: Session"));
    QCOMPARE(lenientText(state->pluginData, "openAiApiKey"), std::string(kKey));
    QCOMPARE(server->requests().size(), std::size_t(1));
}

void tst_PluginFlows::threeFailedValidationsMakeTwoRepairs()
{
    for (int i = 0; i < 3; ++i)
        server->reply(FakeAiReply::responsesOutputText(generated("gen-idle", false)));
    build("add a button", "Idle");

    QCOMPARE(server->requests().size(), std::size_t(3));
    QCOMPARE(consoleMessages(*state),
             (QStringList{u"AI plugin build failed."_s,
                          u"Generated plugin rejected before install because it failed validation."_s,
                          u"Generated plugin failed validation. Repair attempt 2 started."_s,
                          u"Generated plugin failed validation. Repair attempt 1 started."_s}));
    QCOMPARE(window->messages,
             (std::vector<std::string>{"AI plugin build failed: Exception: Generated plugin failed "
                                       "validation: Plugin registered no commands."}));
    // The repairs carried the report and the fixed issue text.
    const Json repairUser = parseJson(
        parseJson(server->requests()[1].body).at("input")[1].at("content").get<std::string>());
    QCOMPARE(lenientText(repairUser.at("runtimeError"), "message"),
             std::string("Generated plugin failed pre-install validation."));
    QVERIFY(repairUser.at("runtimeError").contains("validationReport"));
    QCOMPARE(lenientText(repairUser, "userReportedIssue"),
             std::string("Repair the plugin so it satisfies the inferred validation contract exactly."));
    QCOMPARE(generatedFiles(), QStringList());
    QVERIFY(host->listPlugins().empty());
    QVERIFY(!state->pluginData.contains("lastAiGeneratedPlugin"));
}

void tst_PluginFlows::blankNameAndReplacedId()
{
    server->reply(FakeAiReply::responsesOutputText(generated("gen-same")));
    build("add a button", "   ");
    const Json first = state->pluginData.at("lastAiGeneratedPlugin");
    QCOMPARE(lenientText(first, "name"), std::string("Generated Plugin"));
    QVERIFY(QRegularExpression(u"/generated_plugin_\\d+\\.js$"_s)
                .match(QString::fromStdString(lenientText(first, "path")))
                .hasMatch());

    // The same manifest id again: the plugin is replaced, not added.
    server->reply(FakeAiReply::responsesOutputText(generated("gen-same")));
    build("add a button", "   ");
    const Json second = state->pluginData.at("lastAiGeneratedPlugin");
    QCOMPARE(second.at("installedDirectly").get<bool>(), false);
    QCOMPARE(second.at("pluginCountBefore").get<int>(), 1);
    QCOMPARE(second.at("pluginCountAfter").get<int>(), 1);
    QCOMPARE(state->pluginData.at("aiGeneratedPlugins").size(), std::size_t(2));
    // Each build has a file of its own.
    QCOMPARE(generatedFiles().size(), 2);
    QVERIFY(lenientText(first, "path") != lenientText(second, "path"));
}

void tst_PluginFlows::consoleKeepsThirty()
{
    state->pluginData["aiPluginConsole"] = json(R"([5, {"level":"info","message":"kept"}])");
    for (int i = 0; i < 31; ++i)
        awaitTask(flows().appendAiPluginConsole(i, "info", std::to_string(i)));
    const QStringList messages = consoleMessages(*state);
    QCOMPARE(messages.size(), 30);
    QCOMPARE(messages.front(), u"30"_s);
    QCOMPARE(messages.back(), u"1"_s);
    const Json &entry = state->pluginData.at("aiPluginConsole").at(0);
    QStringList keys;
    for (const auto &[key, value] : entry.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, (QStringList{u"level"_s, u"message"_s, u"details"_s, u"createdAt"_s}));
}

void tst_PluginFlows::twoBuildsAtOnceKeepTheirOwnFiles()
{
    server->reply(FakeAiReply::responsesOutputText(generated("gen-one")));
    server->reply(FakeAiReply::responsesOutputText(generated("gen-two")));
    int finished = 0;
    auto run = [&](std::string name) -> QCoro::Task<> {
        // A local, not a braced temporary in the wait, which GCC 12 destroys twice.
        AiBuildInputs inputs{"add a button", std::move(name), "", kKey, {}, {}};
        co_await flows().build(std::move(inputs));
        ++finished;
    };
    auto first = run("Twin");
    auto second = run("Twin");
    QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 30000);

    QCOMPARE(window->messages, (std::vector<std::string>{"Generated plugin loaded: Twin",
                                                         "Generated plugin loaded: Twin"}));
    const Json &history = state->pluginData.at("aiGeneratedPlugins");
    QCOMPARE(history.size(), std::size_t(2));
    QVERIFY(lenientText(history[0], "path") != lenientText(history[1], "path"));
    QCOMPARE(generatedFiles().size(), 2);
    QCOMPARE(host->listPlugins().size(), std::size_t(2));
    QCOMPARE(consoleMessages(*state), (QStringList{u"Generated plugin passed validation."_s,
                                                   u"Generated plugin passed validation."_s}));
}

void tst_PluginFlows::repairRewritesAndReinstalls()
{
    server->reply(FakeAiReply::responsesOutputText(generated("gen-fix")));
    build("add a button", "Fix");
    const std::string path = lenientText(state->pluginData.at("lastAiGeneratedPlugin"), "path");
    window->messages.clear();

    const std::string repaired = generated("gen-fix").replace(
        generated("gen-fix").find("ok: true"), 8, "ok: \"repaired\"");
    server->reply(FakeAiReply::responsesOutputText(repaired));
    awaitTask(flows().repairLastGeneratedPluginWithAi("the button is wrong"));

    QCOMPARE(window->messages, (std::vector<std::string>{"Repaired plugin: Fix"}));
    const Json user = parseJson(
        parseJson(server->requests().back().body).at("input")[1].at("content").get<std::string>());
    QCOMPARE(jsonText(user.at("runtimeError")), u"{\"message\":\"Unknown runtime error\"}"_s);
    QCOMPARE(lenientText(user, "userReportedIssue"), std::string("the button is wrong"));
    QCOMPARE(user.at("aiPluginConsole").size(), std::size_t(1));
    QVERIFY(readUtf8File(QString::fromStdString(path)).find("repaired") != std::string::npos);
    // Installed again from the rescanned folder, through the install command's message.
    QCOMPARE(window->dialogs, (std::vector<std::string>{"Installed plugin from: " + path}));
    QCOMPARE(jsonText(awaitTask(host->runCommand("gen-fix.run"))), u"{\"ok\":\"repaired\"}"_s);
    QVERIFY(state->pluginData.at("lastPluginRuntimeError").is_null());
}

void tst_PluginFlows::repairThatDoesNotLoadKeepsTheFile()
{
    server->reply(FakeAiReply::responsesOutputText(generated("gen-keep")));
    build("add a button", "Keep");
    const QString path =
        QString::fromStdString(lenientText(state->pluginData.at("lastAiGeneratedPlugin"), "path"));
    const std::string before = readUtf8File(path);
    window->messages.clear();

    server->reply(FakeAiReply::responsesOutputText("module.exports = { manifest: {, broken"));
    awaitTask(flows().repairLastGeneratedPluginWithAi());
    QCOMPARE(readUtf8File(path), before);
    QCOMPARE(window->messages.size(), std::size_t(1));
    QVERIFY2(window->messages[0].starts_with("AI repair failed: Exception: The repaired plugin does "
                                             "not load; the last generated file was kept."),
             window->messages[0].c_str());
    QCOMPARE(consoleMessages(*state).front(), u"AI repair failed."_s);
}

void tst_PluginFlows::repairRefusesFilesOutsideTheFolder()
{
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(u"victim.js"_s);
    replaceFileContent(outside, "module.exports = { precious: true };");
    QDir().mkpath(GeneratedPluginFiles::generatedPluginDirectoryPath());
    const QString link = GeneratedPluginFiles::generatedPluginDirectoryPath() + u"/link.js"_s;
    QVERIFY(QFile::link(outside, link));
    const QString traversal =
        GeneratedPluginFiles::generatedPluginDirectoryPath() + u"/../"_s +
        QDir(supportDir->path()).relativeFilePath(outside);

    for (const QString &path : {outside, link, traversal, u""_s,
                                GeneratedPluginFiles::generatedPluginDirectoryPath()}) {
        window->messages.clear();
        state->setPluginData("lastAiGeneratedPlugin", Json{{"path", path.toStdString()}});
        awaitTask(flows().repairLastGeneratedPluginWithAi());
        QCOMPARE(window->messages, (std::vector<std::string>{"Generated plugin file was not found."}));
    }
    QCOMPARE(readUtf8File(outside), std::string("module.exports = { precious: true };"));
    QVERIFY(server->requests().empty());

    state->setPluginData("lastAiGeneratedPlugin", Json("not a record"));
    window->messages.clear();
    awaitTask(flows().repairLastGeneratedPluginWithAi());
    QCOMPARE(window->messages, (std::vector<std::string>{"No generated plugin to repair."}));
}

QTEST_GUILESS_MAIN(tst_PluginFlows)
#include "tst_plugin_flows.moc"
