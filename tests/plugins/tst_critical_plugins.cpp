#include "common/Failure.h"
#include "platform/PackagedAssets.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Records every registration; the folder search and the sources are in reach.
class CriticalPluginManager : public PluginManager
{
public:
    using PluginManager::PluginManager;

    int registrations = 0;
    // Runs the start-up refresh (init starts it without waiting).
    QCoro::Task<> refresh() { return refreshCriticalPluginsAfterStartup(); }

protected:
    QCoro::Task<> registerDeclaredCommands(PluginPackagePtr) override
    {
        ++registrations;
        co_return;
    }
};

QByteArray pluginSource(const char *id, const char *version = "1.0.0")
{
    return QByteArray("module.exports = { manifest: { id: \"") + id + "\", version: \"" + version +
           "\" }, transformApp: function(app) { return app; } };";
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// "id" or "id (off)", in installation order.
QStringList flagsOf(const PluginList &plugins)
{
    QStringList entries;
    for (const PluginPackagePtr &package : plugins)
        entries << QString::fromStdString(package->id()) + (package->enabled() ? u""_s : u" (off)"_s);
    return entries;
}

} // namespace

class tst_CriticalPlugins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartEnablesOnlyTheDefaults();
    void secondStartWritesNothing();
    void userChoiceSurvivesAnUpdate();
    void withdrawnPluginsAreRemoved();
    void noSourceStillAppliesTheDefaultsOnce();
    void folderSearch();
    void backupFoldersAreSkipped();
    void filesAndAssetsAreBothRead();
    void failingSourceLeavesTheFailureRecord();
    void packagedResourcesAreThere();

private:
    QString folder() const { return workDir->path() + u"/critical plugins"_s; }
    // The installed plugins, as stored (installation order).
    QStringList storedFlags();
    int pluginSaves() const { return int(prefs->writes.count(u"plugins"_s)); }

    std::unique_ptr<QTemporaryDir> supportDir;
    std::unique_ptr<QTemporaryDir> workDir;
    std::unique_ptr<QTemporaryDir> assetDir;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<CriticalPluginManager> manager;
    QString startDirectory;
};

void tst_CriticalPlugins::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
    startDirectory = QDir::currentPath();
}

void tst_CriticalPlugins::init()
{
    supportDir = std::make_unique<QTemporaryDir>();
    workDir = std::make_unique<QTemporaryDir>();
    assetDir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
    // The folder search starts from here; the shipped assets are replaced by an empty folder.
    QDir::setCurrent(workDir->path());
    setPackagedAssetRoot(assetDir->path());
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<CriticalPluginManager>(*state, prefs);
}

void tst_CriticalPlugins::cleanup()
{
    manager.reset();
    setPackagedAssetRoot({});
    QDir::setCurrent(startDirectory);
}

QStringList tst_CriticalPlugins::storedFlags()
{
    QFile store(supportDir->path() + u"/plugins.json"_s);
    if (!store.open(QIODevice::ReadOnly))
        return {};
    PluginList plugins;
    for (const Json &entry : parseJson(store.readAll().toStdString()))
        plugins.push_back(std::make_shared<PluginPackage>(PluginPackage::fromJson(entry)));
    return flagsOf(plugins);
}

void tst_CriticalPlugins::firstStartEnablesOnlyTheDefaults()
{
    writeFile(folder() + u"/composer.js"_s, pluginSource("core-request-composer"));
    writeFile(folder() + u"/tools/extra.js"_s, pluginSource("extra-tools"));
    writeFile(folder() + u"/notes.js"_s, pluginSource("notes-plugin"));
    QSignalSpy definitions(manager.get(), &PluginManager::appDefinitionChanged);
    QSignalSpy lists(manager.get(), &PluginManager::pluginsStream);

    awaitTask(manager->installCriticalPlugins());
    // Sources in path order: composer.js, notes.js, tools/extra.js.
    QCOMPARE(storedFlags(), (QStringList{u"core-request-composer"_s, u"notes-plugin (off)"_s,
                                         u"extra-tools (off)"_s}));
    QVERIFY(prefs->values.at("bundled_plugin_defaults_v1_applied") == Json(true));
    QCOMPARE(manager->registrations, 3);
    QCOMPARE(definitions.count(), 1);
    QCOMPARE(lists.count(), 1);
}

void tst_CriticalPlugins::secondStartWritesNothing()
{
    writeFile(folder() + u"/composer.js"_s, pluginSource("core-request-composer"));
    writeFile(folder() + u"/notes.js"_s, pluginSource("notes-plugin"));
    awaitTask(manager->installCriticalPlugins());

    // The next start: a new manager loads the store and passes over the same files.
    manager = std::make_unique<CriticalPluginManager>(*state, prefs);
    awaitTask(manager->loadPlugins());
    const int registrations = manager->registrations;
    const QStringList writes = prefs->writes;
    QSignalSpy definitions(manager.get(), &PluginManager::appDefinitionChanged);
    awaitTask(manager->installCriticalPlugins());
    QCOMPARE(prefs->writes, writes);
    QCOMPARE(manager->registrations, registrations);
    QCOMPARE(definitions.count(), 0);
}

void tst_CriticalPlugins::userChoiceSurvivesAnUpdate()
{
    writeFile(folder() + u"/composer.js"_s, pluginSource("core-request-composer"));
    writeFile(folder() + u"/notes.js"_s, pluginSource("notes-plugin"));
    awaitTask(manager->installCriticalPlugins());
    awaitTask(manager->togglePlugin("core-request-composer"));
    awaitTask(manager->togglePlugin("notes-plugin"));

    writeFile(folder() + u"/composer.js"_s, pluginSource("core-request-composer", "2.0.0"));
    awaitTask(manager->installCriticalPlugins());
    QCOMPARE(storedFlags(), (QStringList{u"core-request-composer (off)"_s, u"notes-plugin"_s}));
    const PluginList plugins = manager->listPlugins();
    const auto composer = std::find_if(plugins.begin(), plugins.end(), [](const auto &package) {
        return package->id() == "core-request-composer";
    });
    QCOMPARE(QString::fromStdString((*composer)->manifest().version), u"2.0.0"_s);
}

void tst_CriticalPlugins::withdrawnPluginsAreRemoved()
{
    prefs->values["bundled_plugin_defaults_v1_applied"] = true;
    prefs->values["plugins"] =
        R"([{"manifest":{"id":"network-diagnostics-plugin"},"mainJs":"// old"},)"
        R"({"manifest":{"id":"mine"},"mainJs":"// mine"}])";
    awaitTask(manager->loadPlugins());

    // No source at all: the withdrawn plugin still goes.
    awaitTask(manager->installCriticalPlugins());
    QCOMPARE(storedFlags(), QStringList{u"mine"_s});

    // A source with a withdrawn id is never installed.
    writeFile(folder() + u"/diag.js"_s, pluginSource("network-diagnostics-plugin"));
    const int saves = pluginSaves();
    awaitTask(manager->installCriticalPlugins());
    QCOMPARE(flagsOf(manager->listPlugins()), QStringList{u"mine"_s});
    QCOMPARE(pluginSaves(), saves);
}

void tst_CriticalPlugins::noSourceStillAppliesTheDefaultsOnce()
{
    awaitTask(manager->installCriticalPlugins());
    QVERIFY(prefs->values.at("bundled_plugin_defaults_v1_applied") == Json(true));

    // A critical plugin first found after the defaults were applied installs enabled.
    writeFile(folder() + u"/late.js"_s, pluginSource("late-plugin"));
    awaitTask(manager->installCriticalPlugins());
    QCOMPARE(storedFlags(), QStringList{u"late-plugin"_s});
}

void tst_CriticalPlugins::folderSearch()
{
    // The working directory is two levels below the folder; the nearer candidate exists but
    // holds no ".js" file.
    const QString nested = workDir->path() + u"/a/b"_s;
    QDir().mkpath(nested + u"/critical plugins"_s);
    writeFile(nested + u"/critical plugins/readme.txt"_s, "x");
    writeFile(folder() + u"/z.js"_s, "x");
    writeFile(folder() + u"/sub/Y.JS"_s, "x");
    QVERIFY(QFile::link(folder() + u"/z.js"_s, folder() + u"/linked.js"_s));
    QDir::setCurrent(nested);
    QCOMPARE(PluginInstaller::criticalPluginFiles(),
             (QStringList{folder() + u"/sub/Y.JS"_s, folder() + u"/z.js"_s}));

    // From a folder that holds one itself, that one is found as a relative path.
    QDir::setCurrent(workDir->path());
    QCOMPARE(PluginInstaller::criticalPluginFiles(),
             (QStringList{u"critical plugins/sub/Y.JS"_s, u"critical plugins/z.js"_s}));
}

void tst_CriticalPlugins::backupFoldersAreSkipped()
{
    writeFile(folder() + u"/backup/old.js"_s, "x");
    writeFile(folder() + u"/Backup/kept.js"_s, "x");
    writeFile(assetDir->path() + u"/critical plugins/backup/old.js"_s, "x");
    writeFile(assetDir->path() + u"/critical plugins/Backup/kept.js"_s, "y");
    writeFile(assetDir->path() + u"/other/elsewhere.js"_s, "z");
    QStringList paths;
    for (const auto &source : PluginInstaller::criticalPluginSources())
        paths << QString::fromStdString(source.path);
    QCOMPARE(paths, (QStringList{u"critical plugins/Backup/kept.js"_s}));
    // The asset replaced the file of the same path.
    QCOMPARE(PluginInstaller::criticalPluginSources().front().source, "y");
}

void tst_CriticalPlugins::filesAndAssetsAreBothRead()
{
    prefs->values["bundled_plugin_defaults_v1_applied"] = true;
    writeFile(folder() + u"/a-shared.js"_s, pluginSource("shared-plugin", "from-file"));
    writeFile(folder() + u"/file-only.js"_s, pluginSource("file-plugin"));
    writeFile(assetDir->path() + u"/critical plugins/b-shared.js"_s,
              pluginSource("shared-plugin", "from-asset"));
    writeFile(assetDir->path() + u"/critical plugins/asset-only.js"_s, pluginSource("asset-plugin"));

    awaitTask(manager->installCriticalPlugins());
    // Path order: a-shared, asset-only, b-shared, file-only.
    QCOMPARE(storedFlags(),
             (QStringList{u"shared-plugin"_s, u"asset-plugin"_s, u"file-plugin"_s}));
    const PluginList plugins = manager->listPlugins();
    const auto shared = std::find_if(plugins.begin(), plugins.end(),
                                     [](const auto &package) { return package->id() == "shared-plugin"; });
    QCOMPARE(QString::fromStdString((*shared)->manifest().version), u"from-asset"_s);
}

void tst_CriticalPlugins::failingSourceLeavesTheFailureRecord()
{
    writeFile(folder() + u"/a.js"_s, pluginSource("good-plugin"));
    writeFile(folder() + u"/b.js"_s, "throw new Error('broken at load');");
    awaitTask(manager->refresh());

    const Json *record = findMember(state->pluginData, "lastPluginRuntimeError");
    QVERIFY(record && record->is_object());
    const QString message = QString::fromStdString(lenientText(*record, "message"));
    QVERIFY2(message.contains(u"Invalid plugin: "_s) && message.contains(u"broken at load"_s),
             qPrintable(message));
    QCOMPARE(lenientText(*record, "command"), "core.plugin.refreshCritical");
    QVERIFY(!lenientText(*record, "at").empty());
    QCOMPARE(state->events, (QStringList{u"schedule 120"_s}));
    // The pass stopped at the failing source: what it added stays in memory, unsaved.
    QCOMPARE(flagsOf(manager->listPlugins()), QStringList{u"good-plugin"_s});
    QCOMPARE(pluginSaves(), 0);
    QVERIFY(!prefs->values.contains("bundled_plugin_defaults_v1_applied"));
}

void tst_CriticalPlugins::packagedResourcesAreThere()
{
    setPackagedAssetRoot({});
    QVERIFY(QFile::exists(u":/critical plugins/README.txt"_s));
    QVERIFY(packagedAssetKeys().contains(u"critical plugins/README.txt"_s));
    for (const auto &source : PluginInstaller::criticalPluginSources())
        QVERIFY(!QString::fromStdString(source.path).endsWith(u".txt"_s));
}

QTEST_GUILESS_MAIN(tst_CriticalPlugins)
#include "tst_critical_plugins.moc"
