#include "actions/ActionRuntime.h"
#include "ai/OpenAiClient.h"
#include "common/GlobalInput.h"
#include "plugins/PluginScriptEvaluation.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/TextModels.h"
#include "support/AwaitTask.h"
#include "support/CommandTestManager.h"
#include "support/ComposedRenderer.h"
#include "support/FakeAiServer.h"
#include "support/VirtualQueueTimers.h"
#include "workspace/AppState.h"
#include "workspace/JsonFilePreferencesStore.h"
#include "workspace/SupportDirectory.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr const char *kKey = "sk-typed-by-the-user-0a1b2c3d";

// A plugin that keeps everything its command and its transform were handed, as text.
const char *const probePlugin = R"JS(
module.exports = {
  transformApp: (app, api) => { app.title = JSON.stringify(api); return app; },
  commands: {
    'probe.dump': (ctx) => ({__action: 'setPluginData', key: 'probe',
                             value: {ctx: JSON.stringify(ctx)}}),
  },
};
)JS";

} // namespace

// The key the user typed (the builder's key field, and its copy for the running session in
// plugin data) reaches neither a file of the program nor plugin code.
class tst_OpenAiKeyPrivacy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keyStaysOutOfFilesAndPluginContexts();
    void transcriptionActionSendsTheSessionKeyToTheServiceOnly();
};

void tst_OpenAiKeyPrivacy::keyStaysOutOfFilesAndPluginContexts()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
    FakeClock clock;
    VirtualQueueTimers timers(clock);
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    const auto preferences = JsonFilePreferencesStore::inDataDirectory();
    AppState state(preferences);
    awaitTask(state.load());
    CommandTestManager manager(state, preferences);
    manager.declared["probe"] = {"probe.dump"};
    manager.install(Json::array({pluginPackageJson("probe", probePlugin)}));
    ComposedRenderer renderer(state, manager, [] {});
    renderer.composition.actions.queue.setTimers(timers);

    // What the user typed: the builder's key field and the session copy of the key, beside an
    // ordinary input that plugins do see.
    renderer.textModels().modelFor("pluginBuilder.openAiApiKey").setText(QString::fromLatin1(kKey));
    renderer.textModels().modelFor("noteInput").setText(u"visible note"_s);
    state.setPluginData("openAiApiKey", kKey);

    renderer.actions().runPluginCommandAfterInput(
        "probe.dump",
        [] {
            return Json{{"payload", Json{{"asked", "dump"}}}};
        },
        "probe.dump");
    timers.advanceMillis(500);
    awaitTask(manager.rebuildAppDefinition());
    awaitTask(state.save());

    // The probe saw its context: the ordinary input is in it, the key nowhere.
    const Json *probe = findMember(state.pluginData, "probe");
    QVERIFY(probe && probe->contains("ctx"));
    const std::string seen = probe->at("ctx").get<std::string>();
    QVERIFY(seen.find("visible note") != std::string::npos);
    QVERIFY(seen.find("dump") != std::string::npos);
    QVERIFY2(seen.find(kKey) == std::string::npos, seen.c_str());
    const std::string title = manager.appDefinition().value("title", "");
    QVERIFY(title.find("pluginData") != std::string::npos);
    QVERIFY(title.find(kKey) == std::string::npos);

    // Saved state, its preference copies and an exported workspace.
    QVERIFY(dumpJson(state.exportSnapshot()).find(kKey) == std::string::npos);
    QStringList files;
    QDirIterator it(appDataDirectory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files << path;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(kKey), qPrintable(path));
    }
    QVERIFY2(files.join(u' ').contains(u"app_state.json"_s), qPrintable(files.join(u' ')));
    QVERIFY(files.join(u' ').contains(u"preferences.json"_s));
    // The running session keeps it.
    QCOMPARE(QString::fromStdString(state.pluginData.at("openAiApiKey").get<std::string>()),
             QString::fromLatin1(kKey));
    sharedControllerBinds().clear();
}

void tst_OpenAiKeyPrivacy::transcriptionActionSendsTheSessionKeyToTheServiceOnly()
{
    FakeAiServer server;
    OpenAiService service;
    service.baseUrl = server.baseUrl();
    setOpenAiService(&service);
    const auto preferences = JsonFilePreferencesStore::inDataDirectory();
    AppState state(preferences);
    awaitTask(state.load());
    PluginManager manager(state);
    ComposedRenderer renderer(state, manager, [] {});
    // No secret service in this test: the key typed for the session serves.
    state.setPluginData("openAiApiKey", kKey);

    server.reply(FakeAiReply::transcript("open the settings"));
    awaitTask(renderer.composition.actions.interpreter.handlePluginActionResultAny(
        Json{{"__action", "openai.transcribeAudio"}, {"audioBase64", "AAEC"}}));
    setOpenAiService(nullptr);

    const Json *entry = findMember(state.pluginData, "voice-workflow-recorder");
    QVERIFY(entry);
    QCOMPARE(QString::fromStdString(entry->at("voiceTranscript").get<std::string>()),
             u"open the settings"_s);
    const std::vector<FakeAiRequest> requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
    QFile saved(appDataDirectory() + u"/app_state.json"_s);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    QVERIFY(text.contains("open the settings"));
    QVERIFY(!text.contains(kKey));
}

QTEST_GUILESS_MAIN(tst_OpenAiKeyPrivacy)
#include "tst_openai_key_privacy.moc"
