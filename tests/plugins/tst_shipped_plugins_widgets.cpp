#include "app/widgets/PluginDrivenApp.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "workspace/WorkspaceTabRestore.h"
#include "shell/widgets/RuntimeShell.h"
#include "support/AwaitTask.h"
#include "support/FirstStartHost.h"
#include "support/JsonText.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// The shipped plugins in the window: the cards they add to the right panel and the controls
// they restyle, driven by clicks on their buttons.
class tst_ShippedPluginsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void liveThemeRestylesTheAppBarAndSwitchingOffRestoresIt();
    void pastedVariablesAreImportedWithoutReRenderingWhileTyping();

private:
    RuntimeRenderer *renderer() const { return app->shell()->renderer(); }
    QWidget *target(const char *id) const { return renderer()->host().widgetForTarget(id); }
    void click(const char *id)
    {
        // Children of a card may be placed a few frames after the card itself.
        QTRY_VERIFY2(target(id), id);
        QWidget *control = target(id);
        auto *button = qobject_cast<QAbstractButton *>(control);
        if (!button)
            button = control->findChild<QAbstractButton *>();
        QVERIFY2(button, id);
        // On the button itself: cards still being filled may move it between frames.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QPlainTextEdit *pasteEditor() const
    {
        QWidget *field = target("variablePasteInput");
        if (auto *editor = qobject_cast<QPlainTextEdit *>(field))
            return editor;
        return field ? field->findChild<QPlainTextEdit *>() : nullptr;
    }
    // A member of the importer's plugin-data entry, as JSON text ("null" when missing).
    QString importerMember(const char *key) const
    {
        const Json *entry = findMember(state->pluginData, "variableImporter");
        const Json *member = entry ? findMember(*entry, key) : nullptr;
        return jsonText(member ? *member : Json());
    }
    // The colour the app bar is drawn in, away from its title and buttons.
    QString appBarColour() const
    {
        QWidget *bar = app->findChild<QWidget *>(u"runtimeAppBar"_s);
        return bar->grab().toImage().pixelColor(bar->width() / 2, 2).name();
    }
    void grab(const char *name) const
    {
        if (const QByteArray folder = qgetenv("OSTREVAN_GRAB"); !folder.isEmpty())
            app->grab().save(QString::fromLocal8Bit(folder) + u"/"_s + QString::fromLatin1(name) +
                             u".png"_s);
    }

    std::unique_ptr<FirstStartHost> host;
    CountingAppState *state = nullptr;
    PluginManager *manager = nullptr;
    std::unique_ptr<PluginDrivenApp> app;
};

void tst_ShippedPluginsWidgets::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
}

void tst_ShippedPluginsWidgets::init()
{
    cleanup();
    host = std::make_unique<FirstStartHost>();
    state = &host->state;
    manager = host->manager.get();
    app = std::make_unique<PluginDrivenApp>(*state, *manager);
    app->resize(1400, 1000);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    host->installCriticalPlugins();
    QTRY_VERIFY(target("liveThemeColourPickerPresets") && target("variablePasteInput"));
}

void tst_ShippedPluginsWidgets::cleanup()
{
    app.reset();
    host.reset();
    cancelPendingRuntimeAppStateTabRestore();
}

void tst_ShippedPluginsWidgets::liveThemeRestylesTheAppBarAndSwitchingOffRestoresIt()
{
    const QString themed = appBarColour();
    QCOMPARE(themed, u"#4f46e5"_s);
    grab("live-theme-start");

    // A palette: one click.
    click("liveThemeColourPickerPreset_forest");
    QTRY_COMPARE(appBarColour(), u"#15803d"_s);
    grab("live-theme-forest");

    // The pickers: what a slider writes into its bind, then Apply.
    QTRY_VERIFY(target("liveThemeColourPicker_primary"));
    renderer()->state().writeBind("pluginData.liveThemeColourPicker.draft.primary", "#7c2d92");
    click("liveThemeColourPickerApplyButton");
    QTRY_COMPARE(appBarColour(), u"#7c2d92"_s);
    const Json &rules = state->pluginData.at("runtimeStyleRules");
    QCOMPARE(jsonText(rules.at("#sendButton")),
             jsonText(Json{{"background", "#7c2d92"}, {"foreground", "#ffffff"}}));

    awaitTask(manager->togglePlugin("live-theme-colour-picker-plugin"));
    QTRY_COMPARE(appBarColour(), themed);
    QVERIFY(state->pluginData.at("runtimeStyleRules").is_null());
    QTRY_VERIFY(!target("liveThemeColourPickerPresets"));
}

void tst_ShippedPluginsWidgets::pastedVariablesAreImportedWithoutReRenderingWhileTyping()
{
    QPlainTextEdit *input = pasteEditor();
    QVERIFY(input);
    input->setFocus();
    const int notifications = state->notifications();
    QTest::keyClicks(input, u"host=127.0.0.1"_s);
    QCOMPARE(importerMember("draft"), jsonText(Json{{"paste", "host=127.0.0.1"}}));
    QCOMPARE(state->notifications(), notifications);

    click("variableImporterPreviewButton");
    QTRY_VERIFY(target("variableImporterPreviewRow0"));
    grab("variable-importer-preview");
    click("variableImporterImportButton");
    QTRY_COMPARE(importerMember("variables"), jsonText(Json{{"host", "127.0.0.1"}}));
    QTRY_VERIFY(pasteEditor() && pasteEditor()->toPlainText().isEmpty());
    grab("variable-importer-imported");
}

QTEST_MAIN(tst_ShippedPluginsWidgets)
#include "tst_shipped_plugins_widgets.moc"
