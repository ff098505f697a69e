#include "actions/ActionRuntime.h"
#include "ai/AiBuildInstructions.h"
#include "ai/OpenAiClient.h"
#include "ai/OpenAiCredentialStore.h"
#include "ai/PluginDocsAddress.h"
#include "common/FileWrites.h"
#include "common/GlobalInput.h"
#include "pluginlibrary/AiPluginBuilderPanel.h"
#include "pluginlibrary/AiPluginBuilderProps.h"
#include "pluginlibrary/PluginLibrary.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/SecretInputIds.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetRegistry.h"
#include "support/AwaitTask.h"
#include "support/CommandTestManager.h"
#include "support/ComposedRenderer.h"
#include "support/FakeAiServer.h"
#include "support/FakeClock.h"
#include "support/FakePreferencesStore.h"
#include "support/MemorySecretStore.h"
#include "support/VirtualQueueTimers.h"
#include "workspace/AppState.h"
#include "workspace/JsonFilePreferencesStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr const char *kTypedKey = "sk-typed-0a1b2c3d4e5f";
constexpr const char *kStoredKey = "sk-stored-9f8e7d6c5b4a";

class QuietHost : public PluginManager
{
public:
    using PluginManager::PluginManager;

protected:
    QCoro::Task<> refreshCriticalPluginsAfterStartup() override { co_return; }
};

void collectKind(const ViewNode &view, const std::string &kind, std::vector<const ViewNode *> &found)
{
    if (view.kind == kind)
        found.push_back(&view);
    for (const ViewNode &child : view.children)
        collectKind(child, kind, found);
}

std::vector<const ViewNode *> viewsOf(const ViewNode &root, const std::string &kind)
{
    std::vector<const ViewNode *> found;
    collectKind(root, kind, found);
    return found;
}

Json rootWith(Json children)
{
    return Json{{"type", "column"}, {"id", "root"}, {"children", std::move(children)}};
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

std::string generatedPlugin(const std::string &id)
{
    return "module.exports = {\n"
           "  manifest: { id: \"" + id + "\", name: \"" + id + "\", version: \"1.0.0\" },\n"
           "  transformApp(app, api) { app.where = \"rightPanel\"; return app; },\n"
           "  commands: { \"" + id + ".run\": function (ctx) { return { ok: true }; } }\n};";
}

} // namespace

// The AI builder panel without widgets: the card a pluginBuilder node draws, its shared fields,
// the key and instruction hydrations, a build started from the panel against the fake AI
// service, and the key kept away from everything plugin code can see.
class tst_AiBuilderPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void bareNodeGivesTheDefaults();
    void buildersWithTheSameIdsShareTheirTexts();
    void storedKeyHydration_data();
    void storedKeyHydration();
    void instructionsFileIsWrittenOnceWithoutOverride();
    void overrideKeepsTheFileUnread();
    void previewFoldsAndCuts();
    void consoleShowsTheSixNewestMaps();
    void buildFromThePanelEndsWithTheLoadedCard();
    void keyNeverReachesPluginCode();

private:
    AiPluginBuilderPanel &panel() { return renderer->composition.pluginLibrary.aiBuilder; }
    ViewNode render(const Json &layout) { return renderer->build(layout); }
    void makeRenderer();

    std::unique_ptr<QTemporaryDir> supportDir;
    std::unique_ptr<FakeAiServer> server;
    OpenAiService service;
    std::unique_ptr<MemorySecretStore> secrets;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QuietHost> host;
    std::unique_ptr<ComposedRenderer> renderer;
    std::vector<std::string> messages;
};

void tst_AiBuilderPanel::init()
{
    setPluginScriptMode(PluginScriptMode::Worker);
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
    messages.clear();
}

void tst_AiBuilderPanel::makeRenderer()
{
    renderer = std::make_unique<ComposedRenderer>(*state, *host, [] {});
    renderer->composition.actions.ports.showTransientMessage =
        [this](std::string text, std::chrono::milliseconds) { messages.push_back(text); };
}

void tst_AiBuilderPanel::cleanup()
{
    if (renderer)
        renderer->dispose();
    renderer.reset();
    host->dispose();
    host.reset();
    // The saves the panel started finish before the workspace goes, and the callers that joined
    // them resume (from the event loop), or their waits are lost.
    QTRY_VERIFY(!state->hasUnsavedChanges());
    QTest::qWait(1);
    state.reset();
    prefs.reset();
    secrets.reset();
    setOpenAiService(nullptr);
    server.reset();
    supportDir.reset();
}

void tst_AiBuilderPanel::bareNodeGivesTheDefaults()
{
    makeRenderer();
    const ViewNode root = render(rootWith(Json::array({Json{{"type", "pluginBuilder"}}})));
    const auto cards = viewsOf(root, "aiPluginBuilderCard");
    QCOMPARE(cards.size(), std::size_t(1));
    QVERIFY(cards.front()->props.is<AiBuilderCardProps>());
    const AiBuilderCardProps &props = cards.front()->props.as<AiBuilderCardProps>();
    QCOMPARE(props.title, std::string("Ostrevan"));
    QCOMPARE(props.padding, 12.0);
    QCOMPARE(props.ids.prompt, std::string("pluginBuilder.prompt"));
    QCOMPARE(props.ids.apiKey, std::string("pluginBuilder.openAiApiKey"));
    QCOMPARE(panel().fieldText("pluginBuilder.name"), std::string("Generated Plugin"));
    QCOMPARE(panel().fieldText("pluginBuilder.placement"), std::string("rightPanel"));
    QCOMPARE(panel().fieldText("pluginBuilder.prompt"), std::string());
    QCOMPARE(panel().fieldText("pluginBuilder.aiBuildInstructions"),
             panel().defaultAiBuildInstructions());
    QVERIFY(props.buildEnabled);
    QVERIFY(!props.busy);
    // The key field is no input of the renderer.
    QVERIFY(!renderer->textModels().find("pluginBuilder.openAiApiKey"));
    const auto consoles = viewsOf(root, "aiPluginConsole");
    QCOMPARE(consoles.size(), std::size_t(1));
    QVERIFY(consoles.front()->props.is<AiConsoleProps>());
    QVERIFY(consoles.front()->props.as<AiConsoleProps>().entries.empty());
    QCOMPARE(consoles.front()->props.as<AiConsoleProps>().empty,
             std::string("No AI/plugin diagnostics yet."));

    // A node's own title, placement and a padding that is no number.
    const ViewNode other = render(rootWith(Json::array({Json{{"type", "pluginBuilder"},
                                                             {"title", "Mine"},
                                                             {"placementId", "p2"},
                                                             {"defaultPlacement", "footer"},
                                                             {"padding", "wide"}}})));
    const auto &mine =
        viewsOf(other, "aiPluginBuilderCard").front()->props.as<AiBuilderCardProps>();
    QCOMPARE(mine.title, std::string("Mine"));
    QCOMPARE(mine.padding, 12.0);
    QCOMPARE(mine.ids.placement, std::string("p2"));
    QCOMPARE(panel().fieldText("p2"), std::string("footer"));

    // While a request is sent the build buttons are off.
    state->loading = true;
    const ViewNode loading = render(rootWith(Json::array({Json{{"type", "pluginBuilder"}}})));
    QVERIFY(!viewsOf(loading, "aiPluginBuilderCard")
                 .front()
                 ->props.as<AiBuilderCardProps>()
                 .buildEnabled);
}

void tst_AiBuilderPanel::buildersWithTheSameIdsShareTheirTexts()
{
    makeRenderer();
    const Json layout = rootWith(Json::array(
        {Json{{"type", "pluginBuilder"}, {"id", "one"}}, Json{{"type", "pluginBuilder"}, {"id", "two"}}}));
    ViewNode root = render(layout);
    QCOMPARE(viewsOf(root, "aiPluginBuilderCard").size(), std::size_t(2));
    panel().fieldModel("pluginBuilder.prompt").setText(u"shared words"_s);
    panel().keyModel("pluginBuilder.openAiApiKey").setText(QString::fromLatin1(kTypedKey));
    root = render(layout);
    for (const ViewNode *card : viewsOf(root, "aiPluginBuilderCard")) {
        QCOMPARE(card->props.as<AiBuilderCardProps>().ids, AiBuilderFieldIds{});
    }
    // What was typed survives rebuilds; the first texts are not laid over it again.
    QCOMPARE(panel().fieldText("pluginBuilder.prompt"), std::string("shared words"));
    QCOMPARE(panel().keyText("pluginBuilder.openAiApiKey"), std::string(kTypedKey));
}

void tst_AiBuilderPanel::storedKeyHydration_data()
{
    QTest::addColumn<QString>("sessionCopy");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank field takes the stored key") << QString() << QString::fromLatin1(kStoredKey);
    QTest::newRow("field with text keeps it")
        << QString::fromLatin1(kTypedKey) << QString::fromLatin1(kTypedKey);
}

void tst_AiBuilderPanel::storedKeyHydration()
{
    QFETCH(QString, sessionCopy);
    QFETCH(QString, expected);
    secrets->entries[OpenAiCredentialStore::entryName] = kStoredKey;
    if (!sessionCopy.isEmpty())
        state->pluginData["openAiApiKey"] = sessionCopy.toStdString();
    makeRenderer();
    const Json layout = rootWith(Json::array({Json{{"type", "pluginBuilder"}}}));
    render(layout);
    settle();
    QCOMPARE(QString::fromStdString(panel().keyText("pluginBuilder.openAiApiKey")), expected);

    // Deleting the text does not bring the stored key back while the renderer lives.
    panel().keyModel("pluginBuilder.openAiApiKey").setText(QString());
    render(layout);
    settle();
    render(layout);
    settle();
    QCOMPARE(panel().keyText("pluginBuilder.openAiApiKey"), std::string());
    QCOMPARE(std::count(secrets->calls.begin(), secrets->calls.end(),
                        std::string("read ") + OpenAiCredentialStore::entryName),
             std::ptrdiff_t(1));
}

void tst_AiBuilderPanel::instructionsFileIsWrittenOnceWithoutOverride()
{
    makeRenderer();
    const QString file = AiPluginBuilderPanel::aiBuildInstructionsFile();
    QVERIFY(file.startsWith(supportDir->path()));
    QVERIFY(!QFileInfo::exists(file));
    const Json layout = rootWith(Json::array({Json{{"type", "pluginBuilder"}}}));
    render(layout);
    settle();
    QVERIFY(QFileInfo::exists(file));
    QCOMPARE(readUtf8File(file), panel().defaultAiBuildInstructions());
    QCOMPARE(lenientText(state->pluginData, "aiPluginBuildInstructionsPath"), file.toStdString());

    // A second renderer finds the file and takes its text.
    replaceFileContent(file, std::string_view("Use only core actions."));
    renderer->dispose();
    makeRenderer();
    render(layout);
    settle();
    QCOMPARE(panel().fieldText("pluginBuilder.aiBuildInstructions"),
             std::string("Use only core actions."));
    const ViewNode root = render(layout);
    QCOMPARE(viewsOf(root, "aiPluginBuilderCard").front()->props.as<AiBuilderCardProps>().preview,
             std::string("Current AI pre-request text: Use only core actions."));
}

void tst_AiBuilderPanel::overrideKeepsTheFileUnread()
{
    const QString file = AiPluginBuilderPanel::aiBuildInstructionsFile();
    replaceFileContent(file, std::string_view("file text"));
    state->pluginData["aiPluginBuildInstructions"] = "override text";
    makeRenderer();
    render(rootWith(Json::array({Json{{"type", "pluginBuilder"}}})));
    settle();
    QCOMPARE(panel().fieldText("pluginBuilder.aiBuildInstructions"), std::string("override text"));
    QCOMPARE(readUtf8File(file), std::string("file text"));

    // Reset: the default text in the field and the file, the override gone (its key stays).
    awaitTask(panel().resetBuildInstructions("pluginBuilder.aiBuildInstructions"));
    QCOMPARE(panel().fieldText("pluginBuilder.aiBuildInstructions"),
             panel().defaultAiBuildInstructions());
    QCOMPARE(readUtf8File(file), panel().defaultAiBuildInstructions());
    QVERIFY(state->pluginData.contains("aiPluginBuildInstructions"));
    QVERIFY(state->pluginData.at("aiPluginBuildInstructions").is_null());
    QCOMPARE(messages.back(), std::string("AI pre-request text reset to ai_plugin_build_instructions.md."));

    panel().fieldModel("pluginBuilder.aiBuildInstructions").setText(u"mine"_s);
    awaitTask(panel().saveBuildInstructions("pluginBuilder.aiBuildInstructions"));
    QCOMPARE(readUtf8File(file), std::string("mine"));
    QCOMPARE(lenientText(state->pluginData, "aiPluginBuildInstructions"), std::string("mine"));
    QCOMPARE(messages.back(), std::string("AI pre-request text saved."));
}

void tst_AiBuilderPanel::previewFoldsAndCuts()
{
    std::string long500;
    for (int i = 0; i < 100; ++i)
        long500 += "word\n";
    const std::string preview = AiPluginBuilderPanel::instructionPreview(long500);
    QCOMPARE(preview.size(), std::size_t(123));
    QVERIFY(preview.ends_with("..."));
    QVERIFY(preview.starts_with("word word word"));
    QCOMPARE(AiPluginBuilderPanel::instructionPreview("  \n\t "), std::string("default instructions"));
    QCOMPARE(AiPluginBuilderPanel::instructionPreview(" a \n b "), std::string("a b"));
}

void tst_AiBuilderPanel::consoleShowsTheSixNewestMaps()
{
    Json console = Json::array();
    console.push_back("not a map");
    for (int i = 0; i < 10; ++i)
        console.push_back(Json{{"level", i == 0 ? "" : "warn"},
                               {"message", "entry " + std::to_string(i)},
                               {"details", i == 1 ? Json{{"a", 1}} : Json("plain")}});
    state->pluginData["aiPluginConsole"] = console;
    makeRenderer();
    const ViewNode root = render(rootWith(Json::array({Json{{"type", "pluginBuilder"}}})));
    const std::vector<AiConsoleEntry> &entries =
        viewsOf(root, "aiPluginConsole").front()->props.as<AiConsoleProps>().entries;
    QCOMPARE(entries.size(), std::size_t(6));
    QCOMPARE(entries[0].level, std::string("INFO"));
    QCOMPARE(entries[0].message, std::string("entry 0"));
    QCOMPARE(entries[0].details, std::optional<std::string>("plain"));
    QCOMPARE(entries[1].level, std::string("WARN"));
    QCOMPARE(entries[1].details, std::optional<std::string>("{\n  \"a\": 1\n}"));
    QCOMPARE(entries[5].message, std::string("entry 5"));

    awaitTask(panel().clearConsole());
    QVERIFY(state->pluginData.at("aiPluginConsole").empty());
}

void tst_AiBuilderPanel::buildFromThePanelEndsWithTheLoadedCard()
{
    makeRenderer();
    renderer->elementStates().setOpenState("pluginsAccordion", true);
    Json listNode{{"type", "pluginList"}, {"id", "pluginList"}};
    const Json layout = rootWith(Json::array({listNode}));
    render(layout);
    // Closed, the entry is the button alone.
    QCOMPARE(viewsOf(render(layout), "aiPluginBuilderCard").size(), std::size_t(0));
    panel().toggleBuilder();
    ViewNode root = render(layout);
    settle();
    QCOMPARE(viewsOf(root, "aiPluginBuilderCard").size(), std::size_t(1));
    QCOMPARE(viewsOf(root, "aiPluginBuilderCard").front()->props.as<AiBuilderCardProps>().title,
             std::string("Plugin Builder"));
    QCOMPARE(panel().fieldText("pluginBuilder.placement"), std::string("pluginList"));
    QCOMPARE(viewsOf(root, "aiLastGeneratedCard").size(), std::size_t(0));

    server->reply(FakeAiReply::responsesOutputText("```js\n" + generatedPlugin("gen-panel") + "\n```"));
    panel().fieldModel("pluginBuilder.prompt").setText(u"  add a button  "_s);
    panel().fieldModel("pluginBuilder.name").setText(u"Panel Tool"_s);
    panel().fieldModel("pluginBuilder.placement").setText(u"right panel"_s);
    panel().keyModel("pluginBuilder.openAiApiKey").setText(QString::fromLatin1(kTypedKey));

    // While the build runs the card shows it, and both build buttons are off.
    auto build = panel().buildPlugin(AiBuilderFieldIds{});
    QVERIFY(panel().busy());
    root = render(layout);
    const auto &busyCard =
        viewsOf(root, "aiPluginBuilderCard").front()->props.as<AiBuilderCardProps>();
    QVERIFY(busyCard.busy);
    QVERIFY(!busyCard.buildEnabled);
    bool toggleEnabled = true;
    for (const ViewNode *button : viewsOf(root, "aiBuilderButton"))
        if (button->props.as<AiBuilderButtonProps>().action == "toggleBuilder")
            toggleEnabled = button->props.as<AiBuilderButtonProps>().enabled;
    QVERIFY(!toggleEnabled);
    awaitTask(std::move(build));
    QVERIFY(!panel().busy());

    QVERIFY2(std::find(messages.begin(), messages.end(), "Generated plugin loaded: Panel Tool") !=
                 messages.end(),
             messages.empty() ? "" : messages.back().c_str());
    const std::vector<FakeAiRequest> requests = server->requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].header("Authorization"), std::string("Bearer ") + kTypedKey);

    root = render(layout);
    const auto cards = viewsOf(root, "aiLastGeneratedCard");
    QCOMPARE(cards.size(), std::size_t(1));
    QVERIFY(cards.front()->props.is<AiLastGeneratedCardProps>());
    const auto &card = cards.front()->props.as<AiLastGeneratedCardProps>();
    QCOMPARE(card.title, std::string("Generated plugin loaded"));
    QCOMPARE(card.lines.size(), std::size_t(4));
    QCOMPARE(card.lines.at(0), std::string("Panel Tool"));
    QCOMPARE(card.lines.at(1), std::string("Placement: rightPanel"));
    QCOMPARE(card.lines.at(3), std::string("Plugin count: 0 \u2192 1"));
    QCOMPARE(card.prompt, std::string("add a button"));
    QVERIFY(!viewsOf(root, "aiPluginConsole").front()->props.as<AiConsoleProps>().entries.empty());

    // The history button clears the card and itself; the plugin stays.
    bool history = false;
    for (const ViewNode *button : viewsOf(root, "aiBuilderButton"))
        history =
            history || button->props.as<AiBuilderButtonProps>().action == "clearGeneratedAiCards";
    QVERIFY(history);
    awaitTask(panel().clearGeneratedAiCards());
    root = render(layout);
    QCOMPARE(viewsOf(root, "aiLastGeneratedCard").size(), std::size_t(0));
    for (const ViewNode *button : viewsOf(root, "aiBuilderButton"))
        QVERIFY(button->props.as<AiBuilderButtonProps>().action != "clearGeneratedAiCards");
    QCOMPARE(host->listPlugins().size(), std::size_t(1));
}

void tst_AiBuilderPanel::keyNeverReachesPluginCode()
{
    // A plugin that keeps everything its command was handed, beside a builder whose key field
    // id is also the id of one of its own inputs.
    static const char *const probe = R"JS(
module.exports = {
  transformApp: (app, api) => { app.title = JSON.stringify(api); return app; },
  commands: {
    'probe.dump': (ctx) => ({__action: 'setPluginData', key: 'probe',
                             value: {ctx: JSON.stringify(ctx)}}),
  },
};
)JS";
    setPluginScriptMode(PluginScriptMode::Synchronous);
    FakeClock clock;
    VirtualQueueTimers timers(clock);
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    CommandTestManager manager(*state, prefs);
    manager.declared["probe"] = {"probe.dump"};
    manager.install(Json::array({pluginPackageJson("probe", probe)}));
    secrets->entries[OpenAiCredentialStore::entryName] = kStoredKey;
    ComposedRenderer probeRenderer(*state, manager, [] {});
    probeRenderer.composition.actions.queue.setTimers(timers);
    AiPluginBuilderPanel &builder = probeRenderer.composition.pluginLibrary.aiBuilder;

    const Json layout = rootWith(Json::array(
        {Json{{"type", "pluginBuilder"}, {"id", "storedBuilder"}},
         Json{{"type", "pluginBuilder"}, {"id", "typedBuilder"}, {"apiKeyId", "x"}},
         Json{{"type", "input"}, {"id", "x"}, {"label", "Plugin input x"}},
         Json{{"type", "input"}, {"id", "noteInput"}, {"label", "Note"}}}));
    probeRenderer.build(layout);
    settle();
    builder.keyModel("x").setText(QString::fromLatin1(kTypedKey));
    probeRenderer.textModels().modelFor("noteInput").setText(u"visible note"_s);
    probeRenderer.build(layout);
    QCOMPARE(builder.keyText("pluginBuilder.openAiApiKey"), std::string(kStoredKey));
    // The plugin's own input "x" is another field than the key field "x".
    QVERIFY(probeRenderer.textModels().find("x"));
    QCOMPARE(probeRenderer.textModels().find("x")->text(), QString());
    QVERIFY(isSecretInputId("x"));

    probeRenderer.actions().runPluginCommandAfterInput(
        "probe.dump", [] { return Json{{"payload", Json{{"asked", "dump"}}}}; }, "probe.dump");
    timers.advanceMillis(500);
    awaitTask(manager.rebuildAppDefinition());

    const Json *seen = findMember(state->pluginData, "probe");
    QVERIFY(seen && seen->contains("ctx"));
    const std::string ctx = seen->at("ctx").get<std::string>();
    // The dump holds the UI state, the ordinary inputs' ids included.
    QVERIFY(ctx.find("\"noteInput\"") != std::string::npos);
    QVERIFY(ctx.find("uiState") != std::string::npos);
    for (const char *key : {kTypedKey, kStoredKey}) {
        QVERIFY2(ctx.find(key) == std::string::npos, ctx.c_str());
        QVERIFY(manager.appDefinition().value("title", "").find(key) == std::string::npos);
        QVERIFY(dumpJson(RuntimeRendererState::uiTargetRegistry().records()).find(key) ==
                std::string::npos);
        QVERIFY(dumpJson(probeRenderer.currentUiContextForAi()).find(key) == std::string::npos);
    }
    probeRenderer.dispose();
    sharedControllerBinds().clear();
}

QTEST_MAIN(tst_AiBuilderPanel)
#include "tst_ai_builder_panel.moc"
