#include "theme/ThemeScope.h"
#include "app/widgets/AppBootstrap.h"
#include "app/widgets/PluginDrivenApp.h"
#include "theme/widgets/ThemeData.h"
#include "automation/widgets/InAppRobotOverlay.h"
#include "platform/widgets/DialogFilePicker.h"
#include "uikit/widgets/Navigator.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "shell/widgets/RuntimeShell.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"
#include "workspace/JsonFilePreferencesStore.h"
#include "workspace/SupportDirectory.h"

#include <QApplication>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QString stateFile()
{
    return appSupportDirectory() + u"/app_state.json"_s;
}

// The libraries of this process's memory map whose file name holds `part`.
QStringList mappedLibraries(const QString &part)
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return {u"(the memory map cannot be read)"_s};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && QFileInfo(path).fileName().contains(part) &&
            !found.contains(path))
            found.append(path);
    }
    return found;
}

bool shows(const QWidget &window, const char *name)
{
    const auto *widget = window.findChild<QWidget *>(QString::fromLatin1(name));
    return widget && widget->isVisible();
}

} // namespace

class tst_StartupWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void slowLoadShowsStarting();
    void unreadableActiveRequestFailsStartup();
    void startsWithAnEmptySupportDirectory();
    void aStartLoadsNoWebEngineBluetoothMultimediaOrHttpClient();
    void uncreatableSupportDirectoryFallsBackToDocuments();
    void themeFollowsTheDefinition_data();
    void themeFollowsTheDefinition();
    void layersFromOutsideIn();
    void destructionDisposesThePluginHost();
    void aChangeJustBeforeQuittingIsSaved();
};

void tst_StartupWidgets::cleanup()
{
    QFile::remove(stateFile());
}

void tst_StartupWidgets::slowLoadShowsStarting()
{
    bool finish = false;
    AppBootstrap window([&]() -> QCoro::Task<LoadedApp> {
        while (!finish) {
            QTimer timer;
            timer.start(5);
            co_await timer;
        }
        LoadedApp app;
        app.appState = std::make_unique<AppState>();
        app.pluginManager = std::make_unique<PluginManager>(*app.appState);
        co_return app;
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(30);
    QCOMPARE(window.stage(), AppBootstrap::Stage::Starting);
    QVERIFY(shows(window, "startingText"));
    QCOMPARE(window.findChild<QLabel *>(u"startingText"_s)->text(), u"Starting Ostrevan..."_s);
    QCOMPARE(window.windowTitle(), u"Ostrevan"_s);
    QVERIFY(!window.findChild<RuntimeShell *>());

    finish = true;
    QTRY_COMPARE(window.stage(), AppBootstrap::Stage::Running);
    QVERIFY(!shows(window, "startingText"));
    QVERIFY(window.app()->shell()->isVisible());
}

void tst_StartupWidgets::unreadableActiveRequestFailsStartup()
{
    QFile file(stateFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"collections":[],"activeRequest":{"id":"1","headers":5}})");
    file.close();

    AppBootstrap window;
    window.show();
    QTRY_COMPARE(window.stage(), AppBootstrap::Stage::Failed);
    QVERIFY(shows(window, "failureHeading"));
    QCOMPARE(window.findChild<QLabel *>(u"failureHeading"_s)->text(),
             u"Ostrevan could not start."_s);
    QVERIFY(window.failureText().contains(u"headers"_s));
    QVERIFY(window.findChild<QLabel *>(u"failureText"_s)->textInteractionFlags() &
            Qt::TextSelectableByMouse);
    QVERIFY(!window.app());
    QVERIFY(!window.findChild<RuntimeShell *>());
    QCOMPARE(window.windowTitle(), u"Ostrevan"_s);
}

void tst_StartupWidgets::startsWithAnEmptySupportDirectory()
{
    {
        AppBootstrap window;
        QVERIFY(dynamic_cast<DialogFilePicker *>(filePicker()));
        window.show();
        QTRY_COMPARE(window.stage(), AppBootstrap::Stage::Running);
        QVERIFY(window.app()->shell()->isVisible());
        QCOMPARE(window.windowTitle(), u"Ostrevan"_s);
        QCOMPARE(window.app()->shell()->title(), u"Ostrevan"_s);
    }
    QVERIFY(!filePicker());
}

// The web engine, Bluetooth, multimedia and HTTP client libraries load with the first node,
// action or request that uses them: a start with the shipped plugins, drawn and at rest, has
// mapped none of them.
void tst_StartupWidgets::aStartLoadsNoWebEngineBluetoothMultimediaOrHttpClient()
{
    AppBootstrap window;
    window.show();
    QTRY_COMPARE(window.stage(), AppBootstrap::Stage::Running);
    RuntimeRenderer *renderer = window.app()->shell()->renderer();
    QTRY_VERIFY(renderer->host().widgetForTarget("sendButton"));
    QTest::qWait(200);
    for (const QString &library :
         {u"libQt6WebEngineCore"_s, u"libQt6Bluetooth"_s, u"libQt6Multimedia"_s, u"libcurl"_s}) {
        const QStringList mapped = mappedLibraries(library);
        QVERIFY2(mapped.isEmpty(), qPrintable(mapped.join(u", "_s)));
    }
}

// The state file, the preferences and the plugin store all go to the documents directory; start-up
// fails only when neither directory can be used.
void tst_StartupWidgets::uncreatableSupportDirectoryFallsBackToDocuments()
{
    QTemporaryDir home;
    const QByteArray supportBefore = qgetenv("OSTREVAN_SUPPORT_DIR");
    const QByteArray homeBefore = qgetenv("HOME");
    const QByteArray xdgBefore = qgetenv("XDG_CONFIG_HOME");
    auto restore = qScopeGuard([&] {
        qputenv("OSTREVAN_SUPPORT_DIR", supportBefore);
        qputenv("HOME", homeBefore);
        qputenv("XDG_CONFIG_HOME", xdgBefore);
    });
    QFile blocker(home.filePath(u"file"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(u"config"_s).toUtf8());
    qputenv("OSTREVAN_SUPPORT_DIR", home.filePath(u"file/support"_s).toUtf8());
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(documents.startsWith(home.path()));

    AppBootstrap window;
    window.show();
    QTRY_COMPARE(window.stage(), AppBootstrap::Stage::Running);
    awaitTask(window.app()->appState.save());

    QVERIFY(QFile::exists(documents + u"/app_state.json"_s));
    QVERIFY(QFile::exists(documents + u"/preferences.json"_s));
    QVERIFY(!QFileInfo::exists(home.filePath(u"file/support"_s)));
}

void tst_StartupWidgets::themeFollowsTheDefinition_data()
{
    QTest::addColumn<QByteArray>("definition");
    QTest::addColumn<QString>("background");
    QTest::newRow("no theme: default tokens") << R"({"title":"T"})"_ba
                                              << "#f4f5f7";
    QTest::newRow("empty theme: default tokens") << R"({"theme":{}})"_ba
                                                 << "#f4f5f7";
    QTest::newRow("theme given") << R"({"theme":{"colors":{"background":"#111827"}}})"_ba
                                 << "#111827";
    QTest::newRow("broken theme: default tokens") << R"({"theme":{"shape":{"radius":"6"}}})"_ba
                                                  << "#f4f5f7";
}

void tst_StartupWidgets::themeFollowsTheDefinition()
{
    QFETCH(QByteArray, definition);
    QFETCH(QString, background);
    AppState state;
    PluginManager manager(state);
    PluginDrivenApp app(state, manager);
    QCOMPARE(ThemeScope::current(), &app.themeScope());

    Q_EMIT manager.appDefinitionChanged(json(definition));
    const AppThemeTokens tokens = ThemeScope::of();
    QCOMPARE(QColor::fromRgba(tokens.background.argb).name(), background);
    if (!definition.contains("colors"))
        QCOMPARE(tokens, AppThemeTokens::defaultTheme());
    QCOMPARE(QApplication::palette().color(QPalette::Window).name(), background);
}

void tst_StartupWidgets::layersFromOutsideIn()
{
    AppState state;
    PluginManager manager(state);
    PluginDrivenApp app(state, manager);
    QWidget *boundary = app.captureBoundary();
    QCOMPARE(boundary->objectName(), u"inAppCaptureBoundary"_s);
    QVERIFY(app.isAncestorOf(boundary));
    QCOMPARE(app.navigator()->parentWidget(), boundary);
    QCOMPARE(app.robotOverlay()->parentWidget(), boundary);
    QCOMPARE(app.navigator()->home(), app.shell());
    // The robot overlay lies above the navigator and lets every click through.
    const QObjectList layers = boundary->children();
    QVERIFY(layers.indexOf(app.robotOverlay()) > layers.indexOf(app.navigator()));
    QVERIFY(app.robotOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void tst_StartupWidgets::destructionDisposesThePluginHost()
{
    AppState state;
    PluginManager manager(state);
    auto app = std::make_unique<PluginDrivenApp>(state, manager);
    QVERIFY(!manager.isDisposed());
    app.reset();
    QVERIFY(manager.isDisposed());
}

// The change's save was only scheduled when the window went: it must be on disk all the same.
void tst_StartupWidgets::aChangeJustBeforeQuittingIsSaved()
{
    {
        AppState *state = nullptr;
        AppBootstrap window([&]() -> QCoro::Task<LoadedApp> {
            LoadedApp app;
            app.preferences = JsonFilePreferencesStore::inDataDirectory();
            app.appState = std::make_unique<AppState>(app.preferences);
            co_await app.appState->load();
            app.pluginManager = std::make_unique<PluginManager>(*app.appState, app.preferences);
            state = app.appState.get();
            co_return app;
        });
        QTRY_COMPARE(window.stage(), AppBootstrap::Stage::Running);
        QTRY_VERIFY(!state->hasUnsavedChanges());
        state->activeRequest->url = "https://example.test/typed-last";
        state->scheduleSave();
        QVERIFY(state->hasUnsavedChanges());
    }
    QFile file(stateFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("https://example.test/typed-last"));
}

QTEST_MAIN(tst_StartupWidgets)
#include "tst_startup_widgets.moc"
