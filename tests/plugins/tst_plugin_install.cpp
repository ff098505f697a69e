#include "common/Failure.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "support/ScriptedFilePicker.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(ostrevan::PluginList)

namespace {

// The installer with its internals in reach. Each package "declares" one command,
// "<id>.run"; registrations are recorded.
class InstallingPluginManager : public PluginManager
{
public:
    using PluginManager::PluginManager;
    using PluginManager::installer;
    using PluginManager::pluginPackageFromJs;

    QStringList registered;

protected:
    QCoro::Task<> registerDeclaredCommands(PluginPackagePtr package) override
    {
        registered << QString::fromStdString(package->id());
        PluginCommandTable table = commands();
        table[package->id() + ".run"] = PluginCommand{package->id() + ".run", package->id()};
        commandRegistryPart().publishCommands(std::move(table));
        co_return;
    }
};

// The epoch milliseconds of the fake clock, as generated ids carry them.
constexpr const char *clockMillis = "1700000000000";

std::string pluginSource(const std::string &id)
{
    return "module.exports = { manifest: { id: \"" + id + "\", name: \"" + id +
           "\" }, transformApp: function(app) { return app; } };";
}

QString writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QStringList idsOf(const PluginList &plugins)
{
    QStringList ids;
    for (const PluginPackagePtr &package : plugins)
        ids << QString::fromStdString(package->id());
    return ids;
}

template<typename T>
std::string failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception &error) {
        return error.what();
    }
    return "(no failure)";
}

QString text(const Json &value)
{
    return QString::fromStdString(dumpJson(value));
}

} // namespace

class tst_PluginInstall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void normalize_data();
    void normalize();
    void packageFromSource_data();
    void packageFromSource();
    void sourceLengthLimit();
    void singleFileInstall();
    void singleFileInstallWithoutPersist();
    void manifestAndMainInstallAddsOnlyItsCommands();
    void filePicker_data();
    void filePicker();
    void allowedRoots_data();
    void allowedRoots();
    void pathInstall_data();
    void pathInstall();
    void pathInstallFailureMasksThePreview();
    void scan();
    void scanFallsBackToGeneratedPlugins();
    void manifestTextsAreBounded_data();
    void manifestTextsAreBounded();
    void pathInstallRefusesAFifo();
    void scanWithoutAnyFolder();
    void diagnosticsKeepTheNewest30();

private:
    QString base() const { return workDir->path(); }
    QString scanned() const { return base() + u"/plugins"_s; }
    // Records `scanned()` as the last scanned folder.
    void rememberScan() const;
    QString consoleMessages() const;

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<QTemporaryDir> supportDir;
    std::unique_ptr<QTemporaryDir> workDir;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<InstallingPluginManager> manager;
    QString startDirectory;
};

void tst_PluginInstall::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
    startDirectory = QDir::currentPath();
}

void tst_PluginInstall::init()
{
    clock.reset(); // the old clock uninstalls itself when it goes
    clock = std::make_unique<FakeClock>();
    supportDir = std::make_unique<QTemporaryDir>();
    workDir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
    // Relative candidates of the scan are looked for here, not in the build tree.
    QDir::setCurrent(workDir->path());
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<InstallingPluginManager>(*state, prefs);
}

void tst_PluginInstall::cleanup()
{
    manager.reset();
    QDir::setCurrent(startDirectory);
}

void tst_PluginInstall::rememberScan() const
{
    QDir().mkpath(scanned());
    state->pluginData["pluginDirectoryScan"] = Json{{"directory", scanned().toStdString()}};
}

QString tst_PluginInstall::consoleMessages() const
{
    QStringList messages;
    const Json *console = findMember(state->pluginData, "aiPluginConsole");
    for (const Json &entry : console ? *console : Json::array())
        messages << QString::fromStdString(lenientText(entry, "message"));
    return messages.join(u" | ");
}

void tst_PluginInstall::normalize_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    const QString manifest = uR"(
  manifest: {
    id: "generated-plugin-%1",
    name: "Generated Plugin",
    version: "1.0.0",
    priority: 500,
    permissions: ["ui.transform", "plugin.storage", "requests.send"]
  },
  )"_s.arg(QLatin1String(clockMillis));

    QTest::newRow("fenced with a language tag")
        << u"  ```js\nmodule.exports = { manifest: { id: 'a' } };\n```  "_s
        << u"module.exports = { manifest: { id: 'a' } };"_s;
    QTest::newRow("object literal gets the assignment and the default manifest")
        << u"{ transformApp(app) { return app; } }"_s
        << u"module.exports = {"_s + manifest + u" transformApp(app) { return app; } }"_s;
    QTest::newRow("a bare member is enclosed")
        << u"commands: { go: function() {} }"_s
        << u"module.exports = {"_s + manifest + u"\ncommands: { go: function() {} }\n};"_s;
    QTest::newRow("members assigned one by one stay as they are")
        << u"module.exports.transformApp = function(app) { return app; };"_s
        << u"module.exports.transformApp = function(app) { return app; };"_s;
    QTest::newRow("a manifest after other members is found")
        << u"module.exports = { hooks: {}, manifest: { id: 'b' } };"_s
        << u"module.exports = { hooks: {}, manifest: { id: 'b' } };"_s;
    QTest::newRow("text that is no plugin shape stays")
        << u"var x = 1;"_s << u"var x = 1;"_s;
}

void tst_PluginInstall::normalize()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(
                 PluginInstaller::normalizeSingleFilePluginSource(source.toStdString())),
             expected);
}

void tst_PluginInstall::packageFromSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("manifest"); // empty: the step fails
    QTest::addColumn<QString>("failure");  // the start of the failure's text
    QTest::addColumn<bool>("sourceKept");

    const QString generated =
        uR"({"id":"generated-plugin-%1","name":"Generated Plugin","version":"1.0.0","priority":500,"permissions":["ui.transform","plugin.storage","requests.send"]})"_s
            .arg(QLatin1String(clockMillis));
    QTest::newRow("members one by one: the default manifest only in the stored manifest")
        << u"module.exports.transformApp = function(app) { return app; };"_s << generated
        << QString() << true;
    QTest::newRow("a declared manifest")
        << u"module.exports = { manifest: { id: 'my-plugin.v2_x', priority: 7 } };"_s
        << uR"({"id":"my-plugin.v2_x","name":"Plugin","version":"1.0.0","priority":7,"permissions":[]})"_s
        << QString() << true;
    QTest::newRow("an id padded with spaces is stored with them")
        << u"module.exports = { manifest: { id: '  ok-id ' } };"_s
        << uR"({"id":"  ok-id ","name":"Plugin","version":"1.0.0","priority":100,"permissions":[]})"_s
        << QString() << true;
    QTest::newRow("a number exported")
        << u"module.exports = 5;"_s << QString()
        << u"Invalid plugin: Exception: Error: Plugin must export an object"_s << false;
    QTest::newRow("a throwing top level")
        << u"throw new Error('boom');"_s << QString() << u"Invalid plugin: Exception: Error: boom"_s
        << false;
    QTest::newRow("a syntax error") << u"module.exports = {"_s << QString()
                                    << u"Invalid plugin: "_s << false;
    QTest::newRow("an id with a space")
        << u"module.exports = { manifest: { id: 'my plugin' } };"_s << QString()
        << u"Plugin id must be 1-80 chars"_s << false;
    QTest::newRow("an id of 81 characters")
        << u"module.exports = { manifest: { id: '%1' } };"_s.arg(QString(81, u'a')) << QString()
        << u"Plugin id must be 1-80 chars"_s << false;
    QTest::newRow("a manifest field of the wrong type")
        << u"module.exports = { manifest: { id: 'x', priority: 'high' } };"_s << QString()
        << u"plugin manifest.priority"_s << false;
    QTest::newRow("a manifest nested 200,000 deep")
        << u"let d = []; for (let i = 0; i < 200000; i++) d = [d];\n"
           "module.exports = { manifest: { id: 'deep', permissions: d } };"_s
        << QString()
        << u"Invalid plugin: Exception: The plugin's result is nested too deeply (more than 512 levels)."_s
        << false;
}

void tst_PluginInstall::packageFromSource()
{
    QFETCH(QString, source);
    QFETCH(QString, manifest);
    QFETCH(QString, failure);
    QFETCH(bool, sourceKept);
    if (manifest.isEmpty()) {
        const QString error =
            QString::fromStdString(failureOf(manager->pluginPackageFromJs(source.toStdString())));
        QVERIFY2(error.startsWith(failure), qPrintable(error));
        return;
    }
    const PluginPackagePtr package = awaitTask(manager->pluginPackageFromJs(source.toStdString()));
    QCOMPARE(text(package->manifest().toJson()), manifest);
    QVERIFY(package->enabled());
    QCOMPARE(package->mainJs() == source.toStdString(), sourceKept);
    QVERIFY(manager->listPlugins().empty());
}

void tst_PluginInstall::sourceLengthLimit()
{
    PluginManifest manifest;
    manifest.id = "big";
    // Code units, not bytes: "é" is one unit in two bytes.
    const std::string atLimit = std::string(524286, 'x') + "é" + "x";
    QVERIFY(atLimit.size() > 524288);
    PluginInstaller::validatePluginPackage(PluginPackage(manifest, atLimit));
    QVERIFY_THROWS_EXCEPTION(Failure, PluginInstaller::validatePluginPackage(
                                          PluginPackage(manifest, atLimit + "x")));
}

void tst_PluginInstall::manifestTextsAreBounded_data()
{
    QTest::addColumn<QString>("name"); // JavaScript expression
    QTest::addColumn<QString>("failure"); // empty: installed
    QTest::newRow("4 KB name") << "'n'.repeat(4096)" << "";
    QTest::newRow("a longer name") << "'n'.repeat(4097)"
                                   << "Plugin manifest name is too long. Maximum size is 4 KB.";
    QTest::newRow("a 10 MB computed name") << "'n'.repeat(10 * 1024 * 1024)"
                                           << "larger than 8 MB of JSON text";
}

void tst_PluginInstall::manifestTextsAreBounded()
{
    QFETCH(QString, name);
    QFETCH(QString, failure);
    const std::string source = "module.exports = {manifest: {id: 'long-name', name: " +
                               name.toStdString() + "}};";
    std::string error;
    try {
        awaitTask(manager->installSingleFileJsPlugin(source));
    } catch (const std::exception &thrown) {
        error = thrown.what();
    }
    if (failure.isEmpty()) {
        QCOMPARE(error, std::string());
        QCOMPARE(manager->listPlugins().size(), std::size_t(1));
    } else {
        QVERIFY2(QString::fromStdString(error).contains(failure), error.c_str());
        QVERIFY(manager->listPlugins().empty());
    }
}

void tst_PluginInstall::singleFileInstall()
{
    QSignalSpy lists(manager.get(), &PluginManager::pluginsStream);
    QSignalSpy definitions(manager.get(), &PluginManager::appDefinitionChanged);
    awaitTask(manager->installSingleFileJsPlugin(pluginSource("first")));
    awaitTask(manager->installSingleFileJsPlugin(pluginSource("second")));
    awaitTask(manager->togglePlugin("first"));
    QVERIFY(!manager->listPlugins().back()->enabled());
    manager->registered.clear();

    // Reinstalling the disabled plugin enables it and moves it to the end.
    awaitTask(manager->installSingleFileJsPlugin(pluginSource("first")));
    QCOMPARE(manager->registered, (QStringList{u"second"_s, u"first"_s}));
    QFile store(supportDir->path() + u"/plugins.json"_s);
    QVERIFY(store.open(QIODevice::ReadOnly));
    const std::string storeText = store.readAll().toStdString();
    QCOMPARE(prefs->values.at("plugins").get<std::string>(), storeText);
    Json stored = parseJson(storeText);
    QCOMPARE(stored.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(stored[1]["manifest"]["id"].get<std::string>()), u"first"_s);
    QVERIFY(stored[1]["enabled"].get<bool>());
    QCOMPARE(manager->commands().size(), std::size_t(2));
    QCOMPARE(lists.count(), 4); // three installs and the toggle
    QVERIFY(definitions.count() >= 3);
    // The stream carries plugin order (by name here), not installation order.
    QCOMPARE(idsOf(lists.last().first().value<PluginList>()), (QStringList{u"first"_s, u"second"_s}));
}

void tst_PluginInstall::singleFileInstallWithoutPersist()
{
    QSignalSpy lists(manager.get(), &PluginManager::pluginsStream);
    awaitTask(manager->installSingleFileJsPlugin(pluginSource("sandboxed"), false));
    QCOMPARE(idsOf(manager->listPlugins()), QStringList{u"sandboxed"_s});
    QCOMPARE(lists.count(), 1);
    QVERIFY(prefs->writes.isEmpty());
    QVERIFY(!QFile::exists(supportDir->path() + u"/plugins.json"_s));
}

void tst_PluginInstall::manifestAndMainInstallAddsOnlyItsCommands()
{
    awaitTask(manager->installSingleFileJsPlugin(pluginSource("other")));
    manager->registered.clear();
    const std::string main = "module.exports = { transformApp: function(app) { return app; } };";
    awaitTask(manager->installPluginFromJsonStrings(main, R"({"id":"pair","version":"2.0.0"})"));
    QCOMPARE(manager->registered, QStringList{u"pair"_s});
    QCOMPARE(manager->commands().size(), std::size_t(2));
    // The main source is stored as given, without normalisation.
    QCOMPARE(manager->listPlugins().back()->mainJs(), main);

    QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                             awaitTask(manager->installPluginFromJsonStrings(main, "[1]")));
    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(manager->installPluginFromJsonStrings(main, "{")));
    QCOMPARE(failureOf(manager->installPluginFromJsonStrings(main, R"({"id":"bad id"})")).substr(0, 10),
             "Plugin id ");
    QCOMPARE(idsOf(manager->listPlugins()), (QStringList{u"other"_s, u"pair"_s}));
}

void tst_PluginInstall::filePicker_data()
{
    QTest::addColumn<QStringList>("files"); // name=content; empty: the user cancels
    QTest::addColumn<QString>("installed"); // the id installed, empty when none
    QTest::addColumn<QString>("failure");

    const QString manifest = uR"(plugin.json={"id":"pair","version":"1.0.0"})"_s;
    const QString main = u"main.js=module.exports = { transformApp: function(a) { return a; } };"_s;
    QTest::newRow("one .js file without module.exports is a single-file plugin")
        << QStringList{u"Solo.JS={ manifest: { id: 'solo' } }"_s} << u"solo"_s << QString();
    QTest::newRow("a manifest and a main file") << QStringList{manifest, main} << u"pair"_s
                                                << QString();
    QTest::newRow("a manifest without version")
        << QStringList{uR"(plugin.json={"id":"pair"})"_s, main} << QString()
        << u"Could not install plugin."_s;
    QTest::newRow("with two files a .js without module.exports is ignored")
        << QStringList{manifest, u"main.js=var x = 1;"_s} << QString()
        << u"Could not install plugin."_s;
    QTest::newRow("a .json file that is not JSON ends the upload")
        << QStringList{u"plugin.json={"_s, main} << QString() << QString();
    QTest::newRow("a file over the limit")
        << QStringList{u"big.js=%1"_s.arg(QString(524289, u'x'))} << QString()
        << u"Plugin file is too large. Maximum size is 512 KB."_s;
    QTest::newRow("a cancelled pick does nothing") << QStringList() << QString() << QString();
}

void tst_PluginInstall::filePicker()
{
    QFETCH(QStringList, files);
    QFETCH(QString, installed);
    QFETCH(QString, failure);
    ScriptedFilePicker picker;
    std::vector<std::string> paths;
    for (const QString &file : files) {
        const qsizetype split = file.indexOf(u'=');
        paths.push_back(
            writeFile(base() + u'/' + file.left(split), file.mid(split + 1).toUtf8()).toStdString());
    }
    picker.fileListAnswers.push_back(paths);

    const std::string error = failureOf(manager->installPluginFromFilePicker());
    QCOMPARE(picker.requests, std::vector<std::string>{"files Install Plugin json,js"});
    if (!installed.isEmpty()) {
        QCOMPARE(error, "(no failure)");
        QCOMPARE(idsOf(manager->listPlugins()), QStringList{installed});
        return;
    }
    QVERIFY(manager->listPlugins().empty());
    if (files.isEmpty())
        QCOMPARE(error, "(no failure)");
    else if (failure.isEmpty())
        QVERIFY(error != "(no failure)");
    else
        QVERIFY2(QString::fromStdString(error).startsWith(failure), error.c_str());
}

void tst_PluginInstall::allowedRoots_data()
{
    QTest::addColumn<QString>("path"); // relative to the work folder
    QTest::addColumn<bool>("allowed");

    QTest::newRow("inside a subfolder of the scanned folder") << u"plugins/sub/a.js"_s << true;
    QTest::newRow("the scanned folder itself") << u"plugins"_s << true;
    QTest::newRow("a sibling whose name starts like the root") << u"plugins2/a.js"_s << false;
    QTest::newRow("a backslash is no separator here") << u"plugins\\a.js"_s << false;
    QTest::newRow("a relative climb out of the root") << u"plugins/../outside.js"_s << false;
    QTest::newRow("a link inside the root to a file outside") << u"plugins/link.js"_s << false;
    QTest::newRow("the generated plugins folder") << u"@support/generated_plugins/g.js"_s << true;
    QTest::newRow("a file that does not exist") << u"plugins/missing.js"_s << false;
}

void tst_PluginInstall::allowedRoots()
{
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    rememberScan();
    for (const QString &file : {u"plugins/sub/a.js"_s, u"plugins2/a.js"_s, u"plugins\\a.js"_s,
                                u"outside.js"_s})
        writeFile(base() + u'/' + file, "x");
    QVERIFY(QFile::link(base() + u"/outside.js"_s, base() + u"/plugins/link.js"_s));
    writeFile(supportDir->path() + u"/generated_plugins/g.js"_s, "x");

    path.replace(u"@support"_s, supportDir->path());
    const QString full = QDir::isAbsolutePath(path) ? path : base() + u'/' + path;
    QCOMPARE(manager->installer().isAllowedPluginInstallPath(full.toStdString()), allowed);
}

void tst_PluginInstall::pathInstall_data()
{
    QTest::addColumn<QString>("inlineSource");
    QTest::addColumn<QString>("path"); // relative to the work folder; "-" for none
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("diagnostic"); // the newest console message
    QTest::addColumn<QString>("installed");  // the id installed, empty when none

    const QString source = QString::fromStdString(pluginSource("from-path"));
    QTest::newRow("no path") << QString() << u"-"_s << u"No plugin file path was provided."_s
                             << u"Install failed: no plugin path was provided."_s << QString();
    QTest::newRow("a .json path")
        << QString() << u"plugins/p.json"_s
        << u"Only .js plugin files can be installed from this list."_s
        << u"Install failed: selected file is not a .js plugin."_s << QString();
    QTest::newRow("a missing file")
        << QString() << u"plugins/none.js"_s << u"Plugin file not found: @/plugins/none.js"_s
        << u"Install failed: plugin file does not exist."_s << QString();
    QTest::newRow("outside the roots")
        << QString() << u"plugins2/a.js"_s
        << u"Plugin installs from paths are limited to the last scanned plugin directory or the app generated plugin directory."_s
        << u"Install failed: path is outside allowed plugin roots."_s << QString();
    QTest::newRow("a file with a capital extension")
        << QString() << u"plugins/sub/X.JS"_s << u"Installed plugin from: @/plugins/sub/X.JS"_s
        << u"Install succeeded."_s << u"from-path"_s;
    QTest::newRow("an inline source needs no file")
        << source << u"nowhere/inline.js"_s << u"Installed plugin from: @/nowhere/inline.js"_s
        << u"Install succeeded."_s << u"from-path"_s;
    QTest::newRow("an unreadable file")
        << QString() << u"plugins/latin1.js"_s
        << u"Could not read plugin file. Please rescan the plugin directory and try again.\n\nPath: @/plugins/latin1.js\n\nError: Exception: Cannot read"_s
        << u"Install failed: could not read plugin file."_s << QString();
}

void tst_PluginInstall::pathInstall()
{
    QFETCH(QString, inlineSource);
    QFETCH(QString, path);
    QFETCH(QString, answer);
    QFETCH(QString, diagnostic);
    QFETCH(QString, installed);
    rememberScan();
    const QByteArray source = QByteArray::fromStdString(pluginSource("from-path"));
    writeFile(base() + u"/plugins/sub/X.JS"_s, source);
    writeFile(base() + u"/plugins2/a.js"_s, source);
    writeFile(base() + u"/plugins/latin1.js"_s, "module.exports = { x: '\xe9' };");
    answer.replace(u'@', base());

    const std::optional<std::string> pathArgument =
        path == u"-" ? std::nullopt : std::optional<std::string>((base() + u'/' + path).toStdString());
    const std::optional<std::string> inlineArgument =
        inlineSource.isEmpty() ? std::nullopt : std::optional<std::string>(inlineSource.toStdString());
    const Json result =
        awaitTask(manager->installer().installPluginFromPathAction(inlineArgument, pathArgument));
    QCOMPARE(QString::fromStdString(lenientText(result, "__action")), u"showMessage"_s);
    QCOMPARE(QString::fromStdString(lenientText(result, "title")), u"Install Plugin"_s);
    const QString message = QString::fromStdString(lenientText(result, "message"));
    QVERIFY2(message.startsWith(answer), qPrintable(message));

    Json &console = state->pluginData["aiPluginConsole"];
    QCOMPARE(QString::fromStdString(console[0]["message"].get<std::string>()), diagnostic);
    QCOMPARE(QString::fromStdString(console.back()["message"].get<std::string>()),
             u"Install clicked."_s);
    QCOMPARE(console.back()["details"]["hasInlineMainJs"].get<bool>(), !inlineSource.isEmpty());
    QCOMPARE(idsOf(manager->listPlugins()), installed.isEmpty() ? QStringList() : QStringList{installed});
    if (!installed.isEmpty()) {
        QCOMPARE(console[0]["details"]["pluginCount"].get<int>(), 1);
        // The folder of the path was scanned again; a missing one falls back to another.
        Json &scan = state->pluginData["pluginDirectoryScan"];
        QVERIFY(scan.contains("lastScannedAt"));
    }
}

void tst_PluginInstall::pathInstallFailureMasksThePreview()
{
    rememberScan();
    const QByteArray source = "const apiKey = 'live-secret-1'; module.exports = 5;\n// " +
                              QByteArray(2000, 'y');
    const QString path = writeFile(scanned() + u"/bad.js"_s, source);
    const Json result = awaitTask(manager->installer().installPluginFromPathAction(std::nullopt, path.toStdString()));
    const QString message = QString::fromStdString(lenientText(result, "message"));
    QVERIFY2(message.startsWith(u"Plugin install failed: Exception: Invalid plugin: "_s),
             qPrintable(message));
    Json &entry = state->pluginData["aiPluginConsole"][0];
    QCOMPARE(QString::fromStdString(entry["message"].get<std::string>()),
             u"Install failed: plugin validation or registration failed."_s);
    const QString preview = QString::fromStdString(entry["details"]["sourcePreview"].get<std::string>());
    QVERIFY(!preview.contains(u"live-secret-1"_s));
    QVERIFY(preview.startsWith(u"const apiKey = '[REDACTED]';"_s));
    QCOMPARE(preview.size(), 1200 + 3);
    QVERIFY(preview.endsWith(u"..."_s));
    QCOMPARE(entry["details"]["sourceBytes"].get<int>(), source.size());
    QCOMPARE(QString::fromStdString(entry["source"].get<std::string>()), u"pluginInstall"_s);
    QVERIFY(manager->listPlugins().empty());
}

void tst_PluginInstall::scan()
{
    awaitTask(manager->installSingleFileJsPlugin(pluginSource("weather-plugin")));
    writeFile(scanned() + u"/weather-plugin.js"_s, "module.exports = {};");
    writeFile(scanned() + u"/old/weather-plugin-old.js"_s, "module.exports = {};");
    // Named otherwise, but declaring the installed plugin's id.
    writeFile(scanned() + u"/renamed.js"_s,
              R"(module.exports = { manifest: { name: "Renamed", id: "weather-plugin" } };)");
    writeFile(scanned() + u"/b.JS"_s, "x");
    writeFile(scanned() + u"/notes.txt"_s, "x");
    writeFile(scanned() + u"/huge.js"_s, QByteArray(600000, 'x'));
    QVERIFY(QFile::link(scanned() + u"/b.JS"_s, scanned() + u"/linked.js"_s));
    // Reading a FIFO would wait for a writer: it is neither listed nor read.
    QCOMPARE(::mkfifo(qPrintable(scanned() + u"/pipe.js"_s), 0600), 0);

    const Json result = awaitTask(manager->installer().scanPluginDirectoryAction(scanned().toStdString()));
    QCOMPARE(QString::fromStdString(lenientText(result, "__action")), u"setPluginData"_s);
    QCOMPARE(QString::fromStdString(lenientText(result, "key")), u"pluginDirectoryScan"_s);
    Json value = result["value"];
    QCOMPARE(QString::fromStdString(value["directory"].get<std::string>()), scanned());
    QVERIFY(value.contains("lastScannedAt"));
    value.erase("lastScannedAt");
    const QString p = scanned();
    QCOMPARE(text(value), uR"({"directory":"%1","count":5,"files":[)"
                          uR"({"name":"b.JS","path":"%1/b.JS","installed":false,"readable":true,"readError":null,"sizeBytes":1},)"
                          uR"({"name":"huge.js","path":"%1/huge.js","installed":false,"readable":false,"readError":"Plugin file exceeds 512 KB limit.","sizeBytes":600000},)"
                          uR"({"name":"weather-plugin-old.js","path":"%1/old/weather-plugin-old.js","installed":false,"readable":true,"readError":null,"sizeBytes":20},)"
                          uR"({"name":"renamed.js","path":"%1/renamed.js","installed":true,"readable":true,"readError":null,"sizeBytes":73},)"
                          uR"({"name":"weather-plugin.js","path":"%1/weather-plugin.js","installed":true,"readable":true,"readError":null,"sizeBytes":20}]})"_s
                              .arg(p));
    // The scan itself writes nothing.
    QVERIFY(!state->pluginData.contains("pluginDirectoryScan"));
}

void tst_PluginInstall::pathInstallRefusesAFifo()
{
    rememberScan();
    const QString fifo = scanned() + u"/pipe.js"_s;
    QCOMPARE(::mkfifo(qPrintable(fifo), 0600), 0);
    const Json result =
        awaitTask(manager->installer().installPluginFromPathAction(std::nullopt, fifo.toStdString()));
    const QString message = QString::fromStdString(lenientText(result, "message"));
    QVERIFY2(message.contains(u"not a regular file"_s), qPrintable(message));
    QVERIFY(manager->listPlugins().empty());
}

void tst_PluginInstall::scanFallsBackToGeneratedPlugins()
{
    const QString generated = supportDir->path() + u"/generated_plugins"_s;
    writeFile(generated + u"/g.js"_s, "module.exports = {};");
    for (const std::optional<std::string> &folder :
         {std::optional<std::string>(), std::optional<std::string>("  "),
          std::optional<std::string>((base() + u"/missing"_s).toStdString())}) {
        const Json result = awaitTask(manager->installer().scanPluginDirectoryAction(folder));
        QCOMPARE(QString::fromStdString(result["value"]["directory"].get<std::string>()), generated);
        QCOMPARE(result["value"]["count"].get<int>(), 1);
    }
}

void tst_PluginInstall::scanWithoutAnyFolder()
{
    const Json result = awaitTask(manager->installer().scanPluginDirectoryAction(std::nullopt));
    QCOMPARE(text(result), uR"({"__action":"showMessage","title":"Plugin Directory Scan","message":"No plugins directory found. Current directory: %1"})"_s
                               .arg(QDir::currentPath()));
}

void tst_PluginInstall::diagnosticsKeepTheNewest30()
{
    state->pluginData["aiPluginConsole"] = json(R"([{"message":"old"},"not a map",7])");
    // Each call without a path writes two entries.
    awaitTask(manager->installer().installPluginFromPathAction(std::nullopt, std::nullopt));
    Json &console = state->pluginData["aiPluginConsole"];
    QCOMPARE(consoleMessages(), u"Install failed: no plugin path was provided. | Install clicked. | old"_s);
    QCOMPARE(text(console[0]), uR"({"level":"error","message":"Install failed: no plugin path was provided.","createdAt":"%1","source":"pluginInstall"})"_s
                                   .arg(QString::fromStdString(nowIsoLocal())));
    QCOMPARE(text(console[1]["details"]), uR"({"path":null,"hasInlineMainJs":false,"inlineBytes":0})"_s);

    for (int call = 2; call <= 14; ++call)
        awaitTask(manager->installer().installPluginFromPathAction(std::nullopt, std::nullopt));
    QCOMPARE(state->pluginData["aiPluginConsole"].size(), std::size_t(29));
    QVERIFY(consoleMessages().endsWith(u"| old"_s));
    // The 15th call writes the 30th and the 31st entry: the oldest goes.
    awaitTask(manager->installer().installPluginFromPathAction(std::nullopt, std::nullopt));
    QCOMPARE(state->pluginData["aiPluginConsole"].size(), std::size_t(30));
    QVERIFY(!consoleMessages().contains(u"old"_s));
    QCOMPARE(state->saves(), 30);
}

QTEST_GUILESS_MAIN(tst_PluginInstall)
#include "tst_plugin_install.moc"
