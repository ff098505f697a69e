#include "app/RendererComposition.h"
#include "app/widgets/WindowRendererComposer.h"
#include "common/GlobalInput.h"
#include "plugins/BaseAppDefinition.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"
#include "uikit/widgets/Navigator.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

std::string pluginSource(const std::string &id, const std::string &name)
{
    return "module.exports = { manifest: { id: \"" + id + "\", name: \"" + name +
           "\" }, transformApp: function(app) { return app; } };";
}

} // namespace

// The plugin list drawn in a window with a route stack, with the base definition's sidebar.
class tst_PluginListWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void childrenAreDrawnWithoutPlaceholders();
    void searchShowsOnlyTheDisabledRow();
    void doubleClickOnTheSwitchTogglesOnce();
    void createThroughTheDialog();
    void failedEditKeepsTheUsersText();
    void viewShowsTwoMonospaceTabs();
    void scannedRowsShowTheirButtons();
    void builderEntryShowsItsPieces();

private:
    std::unique_ptr<CountingAppState> appState;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<Navigator> navigator;
    RuntimeRenderer *renderer = nullptr;

    void settle()
    {
        QTRY_VERIFY(!renderer->renderPending());
        QApplication::processEvents();
    }
    template <typename T> T *find(const QString &name) const
    {
        return navigator->findChild<T *>(name);
    }
    QStringList visibleLabels() const
    {
        QStringList texts;
        for (QLabel *label : navigator->findChildren<QLabel *>())
            if (label->isVisible())
                texts << label->text();
        return texts;
    }
    // The installed plugins whose card is shown, in the host's order.
    QStringList visibleCards() const
    {
        QStringList cards;
        for (const PluginPackagePtr &plugin : manager->listPlugins()) {
            QWidget *card = renderer->host().widgetForTarget("installedPlugin." + plugin->id());
            if (card && card->isVisible())
                cards << QString::fromStdString(plugin->id());
        }
        return cards;
    }
    QWidget *card(const char *id) const
    {
        return renderer->host().widgetForTarget(std::string("installedPlugin.") + id);
    }
    void install(const std::string &source)
    {
        awaitTask(manager->installSingleFileJsPlugin(source));
        settle();
    }
};

void tst_PluginListWidgets::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
}

void tst_PluginListWidgets::init()
{
    setLastGlobalInputAt(0);
    appState = std::make_unique<CountingAppState>();
    prefs = std::make_shared<FakePreferencesStore>();
    manager = std::make_unique<PluginManager>(*appState, prefs);
    navigator = std::make_unique<Navigator>();
    const Json definition = baseAppDefinition();
    Json sidebar;
    for (const Json &region : definition.at("layout").at("children"))
        if (region.at("id") == "leftSidebar")
            sidebar = region;
    renderer = new RuntimeRenderer(sidebar, *appState, *manager, nullptr, windowRendererComposer());
    for (const char *section :
         {"pluginsAccordion", "scannedPluginsAccordion", "installedPluginsAccordion"})
        renderer->state().elementStates().setOpenState(section, true);
    navigator->setHome(renderer);
    navigator->resize(420, 900);
    navigator->show();
    navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
    settle();
}

void tst_PluginListWidgets::cleanup()
{
    navigator.reset();
    QTest::qWait(1);
    renderer = nullptr;
    manager.reset();
    appState.reset();
}

void tst_PluginListWidgets::childrenAreDrawnWithoutPlaceholders()
{
    for (const char *target :
         {"uploadPluginButton", "scanPluginDirectoryButton", "installSamplePluginsButton",
          "pluginsAccordion", "pluginSearchInput", "installedPluginsAccordion"}) {
        QWidget *widget = renderer->host().widgetForTarget(target);
        QVERIFY2(widget && widget->isVisible(), target);
    }
    const QStringList labels = visibleLabels();
    QVERIFY2(!labels.join(u'|').contains(u"pluginList"_s), qPrintable(labels.join(u'|')));
    QVERIFY(labels.contains(u"No plugins installed"_s));
    QVERIFY(labels.contains(u"No scanned plugin files yet"_s));
    QVERIFY(find<QPushButton>(u"createPluginButton"_s)->isVisible());
}

void tst_PluginListWidgets::searchShowsOnlyTheDisabledRow()
{
    install(pluginSource("alpha", "Alpha"));
    install(pluginSource("beta", "Beta"));
    install(pluginSource("gamma", "Gamma"));
    awaitTask(manager->togglePlugin("gamma"));
    settle();
    QCOMPARE(visibleCards(), (QStringList{u"alpha"_s, u"beta"_s, u"gamma"_s}));

    auto *field = find<QLineEdit>(u"pluginSearchInput"_s);
    QVERIFY(field);
    field->setFocus();
    QTest::keyClicks(field, u"off"_s);
    settle();
    QCOMPARE(visibleCards(), QStringList{u"gamma"_s});
    QVERIFY2(visibleLabels().contains(u"Installed Plugins (1/3)"_s),
             qPrintable(visibleLabels().join(u'|')));
    // The field is the same widget, still focused, with the text typed.
    QCOMPARE(find<QLineEdit>(u"pluginSearchInput"_s), field);
    QCOMPARE(field->text(), u"off"_s);
    QVERIFY(field->hasFocus());

    auto *clear = field->findChild<QAction *>(u"pluginSearchClear"_s);
    QVERIFY(clear);
    QCOMPARE(clear->toolTip(), u"Clear plugin search"_s);
    clear->trigger();
    settle();
    QCOMPARE(field->text(), QString());
    QCOMPARE(visibleCards().size(), 3);
}

void tst_PluginListWidgets::doubleClickOnTheSwitchTogglesOnce()
{
    install(pluginSource("flip", "Flip"));
    auto *toggle = find<QCheckBox>(u"pluginSwitch:flip"_s);
    QVERIFY(toggle && toggle->isVisible());
    QVERIFY(toggle->isChecked());
    prefs->hold(); // the store's save waits, as a slow disk would
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTest::mouseDClick(toggle, Qt::LeftButton);
    QTest::mouseClick(toggle, Qt::LeftButton);
    settle();
    QVERIFY(find<QWidget>(u"pluginToggleProgress"_s)->isVisible());
    QVERIFY(!toggle->isVisible());
    prefs->release();
    QTRY_VERIFY(toggle->isVisible());
    settle();
    QVERIFY(!manager->listPlugins().front()->enabled());
    QVERIFY(!toggle->isChecked());
    QVERIFY(visibleLabels().contains(u"Disabled"_s));
}

void tst_PluginListWidgets::createThroughTheDialog()
{
    find<QPushButton>(u"createPluginButton"_s)->click();
    QTRY_VERIFY(find<QPlainTextEdit>(u"pluginSourceEditor"_s));
    auto *editor = find<QPlainTextEdit>(u"pluginSourceEditor"_s);
    QVERIFY(editor->toPlainText().startsWith(u"module.exports = {\n  manifest: {\n    id: \"custom-plugin-"_s));
    QVERIFY(editor->font().fixedPitch() || editor->font().styleHint() == QFont::Monospace);
    QCOMPARE(editor->font().pixelSize(), 12);
    editor->setPlainText(QString::fromStdString(pluginSource("made", "Made Here")));
    find<QPushButton>(u"pluginSourceConfirm"_s)->click();
    QTRY_COMPARE(visibleCards(), QStringList{u"made"_s});
    QVERIFY(!navigator->topRoute());
    QVERIFY(visibleLabels().contains(u"made \u00b7 v1.0.0"_s));
}

void tst_PluginListWidgets::failedEditKeepsTheUsersText()
{
    install(pluginSource("keep", "Keep"));
    QVERIFY(card("keep"));
    card("keep")->findChild<QToolButton *>(u"editPlugin"_s)->click();
    QTRY_VERIFY(find<QPlainTextEdit>(u"pluginSourceEditor"_s));
    const QString changed = QString::fromStdString(pluginSource("renamed", "Keep"));
    find<QPlainTextEdit>(u"pluginSourceEditor"_s)->setPlainText(changed);
    find<QPushButton>(u"pluginSourceConfirm"_s)->click();
    // The editor comes back with what the user wrote; the plugin keeps its source.
    QTRY_VERIFY(find<QPlainTextEdit>(u"pluginSourceEditor"_s) &&
                find<QPlainTextEdit>(u"pluginSourceEditor"_s)->toPlainText() == changed);
    QCOMPARE(manager->listPlugins().front()->mainJs(), pluginSource("keep", "Keep"));
    find<QPushButton>(u"pluginSourceCancel"_s)->click();
    QTRY_VERIFY(!navigator->topRoute());
}

void tst_PluginListWidgets::viewShowsTwoMonospaceTabs()
{
    install(pluginSource("seen", "Seen"));
    card("seen")->findChild<QToolButton *>(u"viewPlugin"_s)->click();
    QTRY_VERIFY(find<QTabWidget>(u"readPluginTabs"_s));
    auto *tabs = find<QTabWidget>(u"readPluginTabs"_s);
    QCOMPARE(tabs->tabText(0), u"Manifest"_s);
    QCOMPARE(tabs->tabText(1), u"Source"_s);
    auto *manifest = find<QPlainTextEdit>(u"pluginManifestText"_s);
    QVERIFY(manifest->isReadOnly());
    QVERIFY(manifest->toPlainText().startsWith(u"{\n  \"id\": \"seen\",\n  \"name\": \"Seen\""_s));
    QCOMPARE(find<QPlainTextEdit>(u"pluginSourceText"_s)->toPlainText(),
             QString::fromStdString(pluginSource("seen", "Seen")));
    find<QPushButton>(u"readPluginClose"_s)->click();
    QTRY_VERIFY(!navigator->topRoute());
}

void tst_PluginListWidgets::scannedRowsShowTheirButtons()
{
    appState->pluginData["pluginDirectoryScan"] = Json{
        {"directory", "/p"},
        {"autoScannedAt", "queued"},
        {"files",
         {{{"name", "a.js"}, {"path", "/p/a.js"}, {"readable", true}, {"installed", true}},
          {{"name", "b.js"}, {"path", "/p/b.js"}, {"readable", false}},
          {{"name", "c.js"}, {"path", "/p/c.js"}, {"readable", true}}}}};
    renderer->state().scheduleLocalRefresh();
    settle();
    QStringList buttons;
    for (const char *path : {"/p/a.js", "/p/b.js", "/p/c.js"}) {
        auto *row = find<QWidget>(u"scannedPlugin:"_s + QLatin1String(path));
        QVERIFY2(row && row->isVisible(), path);
        auto *button = row->findChild<QPushButton *>();
        buttons << button->text() + (button->isEnabled() ? u"+"_s : u"-"_s);
    }
    QCOMPARE(buttons, (QStringList{u"Installed-"_s, u"Unreadable-"_s, u"Install+"_s}));
    QVERIFY(visibleLabels().contains(u"Scanned Plugins (3)"_s));
}

// The texts of the labels inside `widget`, in the order they were made.
QStringList labelsIn(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

void tst_PluginListWidgets::builderEntryShowsItsPieces()
{
    auto *toggle = find<QPushButton>(u"aiPluginBuilderToggle"_s);
    QVERIFY(toggle && toggle->isVisible());
    QCOMPARE(toggle->text(), u"Build Plugin with AI"_s);
    QVERIFY(toggle->font().bold());
    QVERIFY(toggle->isEnabled());
    QVERIFY(!find<QFrame>(u"aiPluginBuilderCard"_s));
    appState->setLoading(true);
    settle();
    QVERIFY(!toggle->isEnabled());
    appState->setLoading(false);
    settle();
    QVERIFY(toggle->isEnabled());

    toggle->click();
    settle();
    auto *card = find<QFrame>(u"aiPluginBuilderCard"_s);
    QVERIFY(card && card->isVisible());
    QCOMPARE(find<QLabel>(u"aiPluginBuilderTitle"_s)->text(), u"Plugin Builder"_s);
    QCOMPARE(card->layout()->contentsMargins(), QMargins(12, 12, 12, 12));
    QCOMPARE(find<QLineEdit>(u"aiPluginBuilderName"_s)->text(), u"Generated Plugin"_s);
    QCOMPARE(find<QLineEdit>(u"aiPluginBuilderPlacement"_s)->text(), u"pluginList"_s);
    QVERIFY(find<QLabel>(u"aiPluginBuilderPreview"_s)
                ->toolTip()
                .startsWith(u"Current AI pre-request text: "_s));
    QVERIFY(find<QPushButton>(u"aiPluginBuilderBuild"_s)->isEnabled());
    QVERIFY(!find<QProgressBar>(u"aiPluginBuilderBusy"_s)->isVisible());
    auto *console = find<QWidget>(u"aiPluginConsole"_s);
    QVERIFY(console && console->isVisible());
    QCOMPARE(labelsIn(console),
             (QStringList{u"AI Plugin Console"_s, u"No AI/plugin diagnostics yet."_s}));
    QVERIFY(!find<QPushButton>(u"clearGeneratedAiCards"_s));
    QVERIFY(!find<QFrame>(u"aiLastGeneratedCard"_s));

    appState->pluginData["aiPluginConsole"] =
        Json::array({Json{{"level", "warn"}, {"message", "m1"}, {"details", {{"a", 1}}}},
                     Json{{"message", ""}}});
    appState->pluginData["aiGeneratedPlugins"] = Json::array({Json{{"name", "Gen"}}});
    appState->pluginData["lastAiGeneratedPlugin"] =
        Json{{"name", "Gen"},          {"placement", "footer"}, {"installedByScan", true},
             {"pluginCountBefore", 1}, {"pluginCountAfter", 2}, {"path", "/p/gen.js"},
             {"prompt", "make it"}};
    renderer->state().scheduleLocalRefresh();
    settle();
    QCOMPARE(find<QWidget>(u"aiPluginConsole"_s), console);
    QStringList entries;
    for (const QFrame *entry : console->findChildren<QFrame *>(u"aiPluginConsoleEntry"_s))
        entries << labelsIn(entry).join(u'|');
    QCOMPARE(entries, (QStringList{u"WARN|m1|{\n  \"a\": 1\n}"_s, u"INFO"_s}));
    auto *history = find<QPushButton>(u"clearGeneratedAiCards"_s);
    QVERIFY(history && history->isVisible());
    QCOMPARE(history->text(), u"Clear generated AI cards"_s);
    QVERIFY(!history->font().bold());
    auto *last = find<QFrame>(u"aiLastGeneratedCard"_s);
    QVERIFY(last && last->isVisible());
    QCOMPARE(labelsIn(last),
             (QStringList{u"Generated plugin loaded"_s, u"Gen"_s, u"Placement: footer"_s,
                          u"Installed by scan: yes"_s, u"Plugin count: 1 \u2192 2"_s,
                          u"/p/gen.js"_s, u"make it"_s}));
}

QTEST_MAIN(tst_PluginListWidgets)
#include "tst_plugin_list_widgets.moc"
