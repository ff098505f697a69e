#include "common/Failure.h"
#include "plugins/BaseAppDefinition.h"
#include "plugins/PluginManager.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(ostrevan::PluginList)

namespace {

// A manager whose plugin sources are read without the worker: a source's first line is
// "//" followed by its manifest as JSON, and every plugin declares one command, "<id>.run".
class ScriptlessPluginManager : public PluginManager
{
public:
    using PluginManager::PluginManager;

    QStringList registered;

protected:
    QCoro::Task<PluginPackagePtr> pluginPackageFromJs(std::string source) override
    {
        const std::string firstLine = source.substr(0, source.find('\n'));
        co_return std::make_shared<PluginPackage>(
            PluginManifest::fromJson(parseJson(firstLine.substr(2))), source);
    }

    // The store is tested without the critical plugins, which would depend on the machine's
    // "critical plugins" folders.
    QCoro::Task<> refreshCriticalPluginsAfterStartup() override { co_return; }

    QCoro::Task<> registerDeclaredCommands(PluginPackagePtr package) override
    {
        registered << QString::fromStdString(package->id());
        PluginCommandTable table = commands();
        table[package->id() + ".run"] = PluginCommand{package->id() + ".run", package->id()};
        commandRegistryPart().publishCommands(std::move(table));
        co_return;
    }
};

// Preferences whose first `failures` writes fail once they have been released.
class FailingPreferences : public FakePreferencesStore
{
public:
    int failures = 0;

    QCoro::Task<> write(std::string key, Json value) override
    {
        const bool fail = failures > 0;
        failures -= fail ? 1 : 0;
        co_await FakePreferencesStore::write(key, value);
        if (fail)
            throw Failure("preference write failed");
    }
};

QByteArray storedPlugin(const char *id, const char *extra = "")
{
    return QByteArray(R"({"manifest":{"id":")") + id + R"("},"mainJs":"// )" + id + R"(")" +
           extra + "}";
}

QByteArray storeOf(std::initializer_list<QByteArray> packages)
{
    QByteArrayList list(packages);
    return '[' + list.join(',') + ']';
}

QStringList idsOf(const PluginList &plugins)
{
    QStringList ids;
    for (const PluginPackagePtr &package : plugins)
        ids << QString::fromStdString(package->id());
    return ids;
}

std::string failureOf(QCoro::Task<> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception &error) {
        return error.what();
    }
    return "(no failure)";
}

} // namespace

class tst_PluginStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void firstStartFindsNothing();
    void storeSources_data();
    void storeSources();
    void badElementFailsTheLoadAfterEarlierPackages();
    void pluginOrder();
    void saveWritesTheListAndThePreference();
    void chainedSavesKeepTheirOrder();
    void failedSaveDoesNotStopTheNextOne();
    void toggle();
    void failedToggleRollsBack();
    void liveThemeReset_data();
    void liveThemeReset();
    void uninstall_data();
    void uninstall();
    void updatePluginSource_data();
    void updatePluginSource();
    void nothingHappensAfterDispose();
    void aWaitingSaveWritesNothingAfterDispose();

private:
    QString storePath() const { return supportDir->path() + u"/plugins.json"_s; }
    QByteArray storeText() const;
    void writeStore(const QByteArray &text) const;
    // A manager loaded from `store` (written to plugins.json).
    std::unique_ptr<ScriptlessPluginManager> loaded(const QByteArray &store);

    std::unique_ptr<QTemporaryDir> supportDir;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<CountingAppState> state;
};

void tst_PluginStore::init()
{
    supportDir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<CountingAppState>();
}

QByteArray tst_PluginStore::storeText() const
{
    QFile file(storePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_PluginStore::writeStore(const QByteArray &text) const
{
    QFile file(storePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

std::unique_ptr<ScriptlessPluginManager> tst_PluginStore::loaded(const QByteArray &store)
{
    writeStore(store);
    auto manager = std::make_unique<ScriptlessPluginManager>(*state, prefs);
    awaitTask(manager->init());
    return manager;
}

void tst_PluginStore::firstStartFindsNothing()
{
    ScriptlessPluginManager manager(*state, prefs);
    QSignalSpy lists(&manager, &PluginManager::pluginsStream);
    QSignalSpy definitions(&manager, &PluginManager::appDefinitionChanged);
    awaitTask(manager.init());
    QVERIFY(manager.listPlugins().empty());
    QCOMPARE(lists.count(), 0);
    QCOMPARE(definitions.count(), 0);
    QCOMPARE(jsonText(manager.appDefinition()), jsonText(baseAppDefinition()));
    QVERIFY(!QFile::exists(storePath()));
}

void tst_PluginStore::storeSources_data()
{
    QTest::addColumn<QByteArray>("file");       // empty: no file
    QTest::addColumn<QByteArray>("preference"); // empty: not set
    QTest::addColumn<QStringList>("ids");       // empty: init fails
    QTest::addColumn<QByteArray>("fileAfter");
    QTest::addColumn<bool>("copiedAside");

    const QByteArray fromFile = storeOf({storedPlugin("f")});
    const QByteArray fromPreference = storeOf({storedPlugin("p1"), storedPlugin("p2")});
    QTest::newRow("the file wins over the preference")
        << fromFile << fromPreference << QStringList{u"f"_s} << fromFile << false;
    QTest::newRow("a corrupt file gives way to the preference, which replaces it")
        << "[{\"manifest\""_ba << fromPreference << QStringList{u"p1"_s, u"p2"_s}
        << fromPreference << true;
    QTest::newRow("a file that is no list gives way to the preference")
        << R"({"manifest":{"id":"f"}})"_ba << fromPreference << QStringList{u"p1"_s, u"p2"_s}
        << fromPreference << true;
    QTest::newRow("a missing file is written from the preference")
        << QByteArray() << fromPreference << QStringList{u"p1"_s, u"p2"_s} << fromPreference
        << false;
    QTest::newRow("a preference that is no list fails start-up and rewrites nothing")
        << "garbage"_ba << R"({"a":1})"_ba << QStringList() << "garbage"_ba << false;
    QTest::newRow("a preference that is no JSON fails start-up")
        << QByteArray() << "[{"_ba << QStringList() << QByteArray() << false;
}

void tst_PluginStore::storeSources()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, preference);
    QFETCH(QStringList, ids);
    QFETCH(QByteArray, fileAfter);
    QFETCH(bool, copiedAside);
    if (!file.isEmpty())
        writeStore(file);
    if (!preference.isEmpty())
        prefs->values["plugins"] = preference.toStdString();

    ScriptlessPluginManager manager(*state, prefs);
    QSignalSpy lists(&manager, &PluginManager::pluginsStream);
    if (ids.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(manager.init()));
        QCOMPARE(lists.count(), 0);
    } else {
        awaitTask(manager.init());
        QCOMPARE(idsOf(manager.listPlugins()), ids);
        QCOMPARE(lists.count(), 1);
        QCOMPARE(manager.registered, ids);
    }
    QCOMPARE(storeText(), fileAfter);
    const QStringList asides =
        QDir(supportDir->path()).entryList({u"plugins.json.unreadable-*"_s}, QDir::Files);
    QCOMPARE(asides.size(), copiedAside ? 1 : 0);
    if (copiedAside) {
        QFile aside(supportDir->path() + u'/' + asides.first());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), file);
    }
    QVERIFY(prefs->writes.isEmpty());
}

void tst_PluginStore::badElementFailsTheLoadAfterEarlierPackages()
{
    writeStore(storeOf({storedPlugin("good"), R"({"manifest":{"id":"bad","priority":"5"}})"_ba,
                        storedPlugin("later")}));
    ScriptlessPluginManager manager(*state, prefs);
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, awaitTask(manager.init()));
    QCOMPARE(idsOf(manager.listPlugins()), QStringList{u"good"_s});

    writeStore(storeOf({storedPlugin("good"), "5"_ba}));
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, awaitTask(manager.loadPlugins()));
    QCOMPARE(idsOf(manager.listPlugins()), QStringList{u"good"_s});
}

void tst_PluginStore::pluginOrder()
{
    const auto manager = loaded(storeOf({
        R"({"manifest":{"id":"b","name":"b","priority":200}})"_ba,
        R"({"manifest":{"id":"a","name":"a","priority":1},"enabled":false})"_ba,
        R"({"manifest":{"id":"A","name":"A","priority":200}})"_ba,
        R"({"manifest":{"id":"z","name":"z","priority":50}})"_ba,
    }));
    QCOMPARE(idsOf(manager->listPlugins()), (QStringList{u"z"_s, u"A"_s, u"b"_s, u"a"_s}));
}

void tst_PluginStore::saveWritesTheListAndThePreference()
{
    const QByteArray store = storeOf({storedPlugin("b", R"(,"enabled":false)"), storedPlugin("a")});
    const auto manager = loaded(store);
    QCOMPARE(idsOf(manager->listPlugins()), (QStringList{u"a"_s, u"b"_s}));
    writeStore("[]");
    awaitTask(manager->savePlugins());
    // Installation order, each package in its full JSON form, compact.
    const QByteArray expected = QByteArray::fromStdString(dumpJson(Json::array(
        {PluginPackage::fromJson(json(storedPlugin("b", R"(,"enabled":false)"))).toJson(),
         PluginPackage::fromJson(json(storedPlugin("a"))).toJson()})));
    QCOMPARE(storeText(), expected);
    QCOMPARE(prefs->values.at("plugins").get<std::string>(), expected.toStdString());
    const QStringList leftovers = QDir(supportDir->path()).entryList(QDir::Files);
    QCOMPARE(leftovers, QStringList{u"plugins.json"_s});
}

void tst_PluginStore::chainedSavesKeepTheirOrder()
{
    const auto manager = loaded(storeOf({storedPlugin("p")}));
    const PluginPackagePtr plugin = manager->listPlugins().front();
    prefs->hold();

    QCoro::Task<> first = manager->savePlugins();
    QVERIFY(storeText().contains(R"("enabled":true)"));
    plugin->setEnabled(false);
    QCoro::Task<> second = manager->savePlugins();
    // The second save waits for the first to end, preference included.
    QVERIFY(storeText().contains(R"("enabled":true)"));
    QCOMPARE(prefs->waiting, 1);

    prefs->release();
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    QCOMPARE(prefs->writes, (QStringList{u"plugins"_s, u"plugins"_s}));
    QVERIFY(storeText().contains(R"("enabled":false)"));
    QCOMPARE(prefs->values.at("plugins").get<std::string>(), storeText().toStdString());
}

void tst_PluginStore::failedSaveDoesNotStopTheNextOne()
{
    auto failing = std::make_shared<FailingPreferences>();
    failing->failures = 1;
    prefs = failing;
    const auto manager = loaded(storeOf({storedPlugin("p")}));
    prefs->hold();
    QCoro::Task<> first = manager->savePlugins();
    QCoro::Task<> second = manager->savePlugins();
    prefs->release();
    QCOMPARE(QString::fromStdString(failureOf(std::move(first))), u"preference write failed"_s);
    awaitTask(std::move(second));
    QCOMPARE(prefs->writes.size(), 2);
    QCOMPARE(failing->failures, 0);
}

void tst_PluginStore::toggle()
{
    const auto manager = loaded(storeOf({storedPlugin("p")}));
    QSignalSpy lists(manager.get(), &PluginManager::pluginsStream);
    QSignalSpy definitions(manager.get(), &PluginManager::appDefinitionChanged);

    QCOMPARE(QString::fromStdString(failureOf(manager->togglePlugin("nobody"))),
             u"Plugin not found"_s);
    QCOMPARE(lists.count(), 0);

    awaitTask(manager->togglePlugin("p"));
    QVERIFY(!manager->listPlugins().front()->enabled());
    QVERIFY(storeText().contains(R"("enabled":false)"));
    QCOMPARE(lists.count(), 1);
    QVERIFY(!lists.last().first().value<PluginList>().front()->enabled());

    awaitTask(manager->togglePlugin("p"));
    QVERIFY(manager->listPlugins().front()->enabled());
    QVERIFY(storeText().contains(R"("enabled":true)"));
    QCOMPARE(lists.count(), 2);
    QCOMPARE(definitions.count(), 2);
}

void tst_PluginStore::failedToggleRollsBack()
{
    const auto manager = loaded(storeOf({storedPlugin("p")}));
    QSignalSpy lists(manager.get(), &PluginManager::pluginsStream);
    QSignalSpy definitions(manager.get(), &PluginManager::appDefinitionChanged);
    bool enabledWhenEmitted = false;
    connect(manager.get(), &PluginManager::pluginsStream, this, [&](const PluginList &list) {
        enabledWhenEmitted = list.front()->enabled();
    });
    prefs->failWrites = true;
    QCOMPARE(QString::fromStdString(failureOf(manager->togglePlugin("p"))),
             u"preferences not writable"_s);
    QVERIFY(manager->listPlugins().front()->enabled());
    QCOMPARE(lists.count(), 1);
    QVERIFY(enabledWhenEmitted);
    QCOMPARE(definitions.count(), 0);
    QVERIFY(!prefs->values.contains("plugins"));
}

void tst_PluginStore::liveThemeReset_data()
{
    QTest::addColumn<QByteArray>("pluginId");
    QTest::addColumn<bool>("startsEnabled");
    QTest::addColumn<QByteArray>("dataBefore");
    QTest::addColumn<QByteArray>("dataAfter"); // empty: unchanged
    QTest::addColumn<int>("workspaceSaves");

    const QByteArray styled =
        R"({"runtimeNodeOverrides":{"rightPanel":{"background":"#000","padding":4},)"
        R"("pickerCard":{"color":"red"},"other":{"background":"#111"},"text":"kept"},)"
        R"("runtimeStyleRules":{"  #pickerCard ":{"color":"red"},"#":{},".x":{}},"keep":1})"_ba;
    QTest::newRow("switching the live theme off clears its styling")
        << "live-theme-colour-picker-plugin"_ba << true << styled
        << R"({"runtimeNodeOverrides":{"rightPanel":{"padding":4},"other":{"background":"#111"},)"
           R"("text":"kept"},"runtimeStyleRules":null,"keep":1})"_ba
        << 1;
    QTest::newRow("overrides that are no map become an empty map")
        << "live-theme-colour-picker-plugin"_ba << true
        << R"({"runtimeNodeOverrides":[1],"runtimeStyleRules":"x"})"_ba
        << R"({"runtimeNodeOverrides":{},"runtimeStyleRules":null})"_ba << 1;
    QTest::newRow("switching another plugin off touches nothing")
        << "other-plugin"_ba << true << styled << QByteArray() << 0;
    QTest::newRow("switching the live theme on touches nothing")
        << "live-theme-colour-picker-plugin"_ba << false << styled << QByteArray() << 0;
}

void tst_PluginStore::liveThemeReset()
{
    QFETCH(QByteArray, pluginId);
    QFETCH(bool, startsEnabled);
    QFETCH(QByteArray, dataBefore);
    QFETCH(QByteArray, dataAfter);
    QFETCH(int, workspaceSaves);
    const auto manager = loaded(
        storeOf({storedPlugin(pluginId.constData(), startsEnabled ? "" : R"(,"enabled":false)")}));
    state->pluginData = json(dataBefore);
    state->events.clear();

    awaitTask(manager->togglePlugin(pluginId.toStdString()));
    QCOMPARE(jsonText(state->pluginData),
             QString::fromUtf8(dataAfter.isEmpty() ? dataBefore : dataAfter));
    QCOMPARE(state->saves(), workspaceSaves);
    if (workspaceSaves > 0) // both entries are announced before the save
        QCOMPARE(state->events,
                 (QStringList{u"notify"_s, u"notify"_s, u"save"_s, u"save done"_s}));
}

void tst_PluginStore::uninstall_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QStringList>("pluginsAfter");
    QTest::addColumn<QStringList>("commandsAfter");
    QTest::newRow("removes every package with the id and its commands")
        << "a"_ba << QStringList{u"b"_s} << QStringList{u"b.run"_s};
    QTest::newRow("an unknown id removes nothing")
        << "nobody"_ba << QStringList{u"a"_s, u"b"_s, u"a"_s}
        << QStringList{u"a.run"_s, u"b.run"_s};
}

void tst_PluginStore::uninstall()
{
    QFETCH(QByteArray, id);
    QFETCH(QStringList, pluginsAfter);
    QFETCH(QStringList, commandsAfter);
    const auto manager = loaded(storeOf({storedPlugin("a"), storedPlugin("b"), storedPlugin("a")}));
    QSignalSpy lists(manager.get(), &PluginManager::pluginsStream);
    QSignalSpy definitions(manager.get(), &PluginManager::appDefinitionChanged);
    writeStore("[]");

    awaitTask(manager->uninstallPlugin(id.toStdString()));
    QCOMPARE(idsOf(manager->listPlugins()), pluginsAfter);
    QStringList commands;
    for (const auto &[commandId, command] : manager->commands())
        commands << QString::fromStdString(commandId);
    QCOMPARE(commands, commandsAfter);
    QCOMPARE(lists.count(), 1);
    QCOMPARE(definitions.count(), 1);
    QCOMPARE(json(storeText()).size(), std::size_t(pluginsAfter.size()));
}

void tst_PluginStore::updatePluginSource_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("failure"); // empty: the update succeeds
    QTest::newRow("same id replaces source and manifest, keeps the flag")
        << "b"_ba << "//{\"id\":\"b\",\"name\":\"New B\"}\nnew();"_ba << QString();
    QTest::newRow("another manifest id is refused")
        << "b"_ba << "//{\"id\":\"c\"}\nnew();"_ba
        << u"Updated plugin manifest id must remain \"b\". Found \"c\"."_s;
    QTest::newRow("an unknown plugin") << "x"_ba << "//{\"id\":\"x\"}\n"_ba
                                       << u"Plugin not found: x"_s;
}

void tst_PluginStore::updatePluginSource()
{
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, source);
    QFETCH(QString, failure);
    const QByteArray store = storeOf({storedPlugin("a"), storedPlugin("b", R"(,"enabled":false)")});
    const auto manager = loaded(store);
    manager->registered.clear();
    QSignalSpy lists(manager.get(), &PluginManager::pluginsStream);

    if (!failure.isEmpty()) {
        QCOMPARE(QString::fromStdString(failureOf(
                     manager->updatePluginSource(id.toStdString(), source.toStdString()))),
                 failure);
        QCOMPARE(storeText(), store);
        QCOMPARE(manager->listPlugins().back()->mainJs(), "// b");
        QCOMPARE(manager->registered, QStringList());
        QCOMPARE(lists.count(), 0);
        return;
    }
    awaitTask(manager->updatePluginSource(id.toStdString(), source.toStdString()));
    const PluginPackagePtr updated = manager->listPlugins().back();
    QCOMPARE(updated->manifest().name, "New B");
    QCOMPARE(updated->mainJs(), source.toStdString());
    QVERIFY(!updated->enabled());
    QCOMPARE(manager->registered, (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(json(storeText()).at(1).at("mainJs").get<std::string>(), source.toStdString());
    QCOMPARE(lists.count(), 1);
}

void tst_PluginStore::nothingHappensAfterDispose()
{
    const QByteArray store = storeOf({storedPlugin("p")});
    const auto manager = loaded(store);
    QSignalSpy lists(manager.get(), &PluginManager::pluginsStream);
    QSignalSpy definitions(manager.get(), &PluginManager::appDefinitionChanged);
    QSignalSpy commands(manager.get(), &PluginManager::commandsChanged);
    manager->dispose();
    manager->dispose();
    QVERIFY(manager->isDisposed());

    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(manager->togglePlugin("p")));
    QVERIFY(manager->listPlugins().front()->enabled());
    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(manager->uninstallPlugin("p")));
    awaitTask(manager->rebuildAppDefinition());
    QCOMPARE(lists.count(), 0);
    QCOMPARE(definitions.count(), 0);
    QCOMPARE(commands.count(), 0);
    QCOMPARE(storeText(), store);
    QVERIFY(prefs->writes.isEmpty());
}

void tst_PluginStore::aWaitingSaveWritesNothingAfterDispose()
{
    const auto manager = loaded(storeOf({storedPlugin("p")}));
    prefs->hold();
    QCoro::Task<> first = manager->savePlugins();
    const QByteArray written = storeText();
    manager->listPlugins().front()->setEnabled(false);
    QCoro::Task<> second = manager->savePlugins();
    manager->dispose();
    prefs->release();
    awaitTask(std::move(first));
    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(std::move(second)));
    QCOMPARE(storeText(), written);
    QCOMPARE(prefs->writes.size(), 1);
}

QTEST_GUILESS_MAIN(tst_PluginStore)
#include "tst_plugin_store.moc"
