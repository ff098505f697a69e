#include "theme/AppThemeTokens.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "theme/widgets/ThemeData.h"
#include "common/DebugLog.h"
#include "common/GlobalInput.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QScopeGuard>
#include <QSlider>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

Json column(Json children)
{
    return Json{{"type", "column"}, {"id", "root"}, {"children", std::move(children)}};
}

// The value stored under `key` in plugin p's entry; null when there is none.
Json stored(const AppState &appState, const char *key)
{
    const Json *entry = findMember(appState.pluginData, "p");
    const Json *value = entry ? findMember(*entry, key) : nullptr;
    return value ? *value : Json();
}

} // namespace

class tst_ChoicesWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void checkboxFollowsAndWritesItsBind();
    void colourPicker_data();
    void colourPicker();
    void redSliderWritesTheColour();
    void dropdownShowsFirstItemAndLeavesTheBind();
    void dropdownChoiceWritesTheBindAndRunsTheChange();
    void dropdownChangeFailureIsLogged();
    void dropdownWithoutItems();
    void methodDropdown();
    void dropdownIsDrawnAsAField();
    void grabForLooking();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<RuntimeRenderer> renderer;
    QStringList lines;

    void show(const Json &layout)
    {
        renderer->setLayoutNode(layout);
        renderer->renderNow();
    }
    QWidget *widget(const char *targetId) { return renderer->host().widgetForTarget(targetId); }
    QComboBox *combo(const char *targetId) { return widget(targetId)->findChild<QComboBox *>(); }
    // The user picks the next option with the keyboard (a closed box moves and reports it).
    void chooseNext(QComboBox *box)
    {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Down);
    }
    QString hexShown(const char *targetId)
    {
        return widget(targetId)->findChild<QLabel *>(u"colourHex"_s)->text();
    }
};

void tst_ChoicesWidgets::init()
{
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    manager->answers["p.changed"] = ScriptedCommandManager::Answer(Json());
    lines.clear();
    setLogSink([this](const std::string &line) { lines << QString::fromStdString(line); });
    renderer = std::make_unique<RuntimeRenderer>(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    renderer->resize(600, 500);
    renderer->show();
    QVERIFY(QTest::qWaitForWindowExposed(renderer.get()));
}

void tst_ChoicesWidgets::cleanup()
{
    setLogSink({});
    renderer.reset();
    manager.reset();
    appState.reset();
    sharedControllerBinds().clear();
}

void tst_ChoicesWidgets::checkboxFollowsAndWritesItsBind()
{
    appState->setPluginData("p", Json{{"done", "Yes"}});
    const Json layout = column(Json::array({{{"type", "checkbox"},
                                             {"id", "done"},
                                             {"bind", "pluginData.p.done"},
                                             {"description", "Shown under the title"}},
                                            {{"type", "checkbox"}, {"id", "loose"}}}));
    show(layout);
    auto *box = widget("done")->findChild<QCheckBox *>();
    QVERIFY(box);
    QVERIFY(box->isChecked());
    QCOMPARE(box->text(), u"pluginData.p.done"_s);
    QList<QLabel *> labels = widget("done")->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.front()->text(), u"Shown under the title"_s);
    QVERIFY(!widget("loose")->findChild<QLabel *>()->isVisibleTo(widget("loose")));

    const int rendersBefore = renderer->renderCount();
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    QVERIFY(stored(*appState, "done") == Json(false));
    QTRY_VERIFY(renderer->renderCount() > rendersBefore);
    QVERIFY(!box->isChecked());

    // A change of the bound value elsewhere shows at the next render.
    appState->setPluginData("p", Json{{"done", "1"}});
    show(layout);
    QVERIFY(box->isChecked());
    box->click();
    QVERIFY(stored(*appState, "done") == Json(false));
    box->click();
    QVERIFY(stored(*appState, "done") == Json(true));
}

void tst_ChoicesWidgets::colourPicker_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("bound");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QList<int>>("channels");
    QTest::newRow("three digits") << u"colourPicker"_s << u"#ABC"_s << u"#aabbcc"_s
                                  << QList<int>{0xAA, 0xBB, 0xCC};
    QTest::newRow("unreadable") << u"colorPicker"_s << u"12345"_s << u"#2196f3"_s
                                << QList<int>{0x21, 0x96, 0xF3};
    QTest::newRow("slider spelling") << u"colorSlider"_s << u"#102030"_s << u"#102030"_s
                                     << QList<int>{0x10, 0x20, 0x30};
}

void tst_ChoicesWidgets::colourPicker()
{
    QFETCH(QString, type);
    QFETCH(QString, bound);
    QFETCH(QString, hex);
    QFETCH(QList<int>, channels);
    appState->setPluginData("p", Json{{"colour", bound.toStdString()}});
    show(column(Json::array({{{"type", type.toStdString()},
                              {"id", "tint"},
                              {"bind", "pluginData.p.colour"},
                              {"label", "Tint"}}})));
    QCOMPARE(hexShown("tint"), hex);
    const QStringList names{u"red"_s, u"green"_s, u"blue"_s};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(widget("tint")->findChild<QSlider *>(names[i])->value(), channels[i]);
    // Drawing alone writes nothing back.
    QCOMPARE(jsonText(stored(*appState, "colour")), jsonText(Json(bound.toStdString())));
}

void tst_ChoicesWidgets::redSliderWritesTheColour()
{
    appState->setPluginData("p", Json{{"colour", "#ABC"}});
    show(column(Json::array(
        {{{"type", "colourPicker"}, {"id", "tint"}, {"bind", "pluginData.p.colour"}}})));
    auto *red = widget("tint")->findChild<QSlider *>(u"red"_s);
    red->setFocus();
    QTest::keyClick(red, Qt::Key_End);
    QCOMPARE(jsonText(stored(*appState, "colour")), jsonText(Json("#ffbbcc")));
    QTRY_COMPARE(hexShown("tint"), u"#ffbbcc"_s);
    QCOMPARE(red->value(), 255);

    // The next channel combines with the colour the last build read back.
    auto *blue = widget("tint")->findChild<QSlider *>(u"blue"_s);
    QTest::keyClick(blue, Qt::Key_Home);
    QCOMPARE(jsonText(stored(*appState, "colour")), jsonText(Json("#ffbb00")));
    QTRY_COMPARE(hexShown("tint"), u"#ffbb00"_s);
}

void tst_ChoicesWidgets::dropdownShowsFirstItemAndLeavesTheBind()
{
    appState->setPluginData("p", Json{{"mode", "PATCH"}});
    const Json layout = column(Json::array({{{"type", "dropdown"},
                                             {"id", "mode"},
                                             {"bind", "pluginData.p.mode"},
                                             {"items", {"GET", "POST"}},
                                             {"changeCommand", "p.changed"}},
                                            {{"type", "dropdown"},
                                             {"id", "fallback"},
                                             {"bind", "pluginData.p.unset"},
                                             {"value", "POST"},
                                             {"options", {"GET", "POST"}}}}));
    show(layout);
    QCOMPARE(combo("mode")->currentText(), u"GET"_s);
    QCOMPARE(combo("mode")->count(), 2);
    QCOMPARE(combo("fallback")->currentText(), u"POST"_s);
    show(layout);
    QCOMPARE(jsonText(stored(*appState, "mode")), jsonText(Json("PATCH")));
    QVERIFY(stored(*appState, "unset").is_null());
    QVERIFY(manager->runs.empty());
}

void tst_ChoicesWidgets::dropdownChoiceWritesTheBindAndRunsTheChange()
{
    appState->setPluginData("p", Json{{"mode", "GET"}});
    show(column(Json::array({{{"type", "dropdown"},
                              {"id", "mode"},
                              {"bind", "pluginData.p.mode"},
                              {"items", {"GET", "POST"}},
                              {"changeCommand", " p.changed "}},
                             {{"type", "dropdown"},
                              {"id", "quiet"},
                              {"bind", "pluginData.p.quiet"},
                              {"items", {"a", "b"}}}})));
    chooseNext(combo("mode"));
    QCOMPARE(jsonText(stored(*appState, "mode")), jsonText(Json("POST")));
    // The change command runs at once, outside the queue, with the choice in its payload.
    QTRY_COMPARE(manager->runs.size(), std::size_t(1));
    QCOMPARE(manager->runs.front().first, "p.changed");
    QCOMPARE(jsonText(manager->runs.front().second.at("payload")),
             jsonText(Json{{"value", "POST"}, {"id", "mode"}, {"bind", "pluginData.p.mode"}}));
    QTRY_COMPARE(combo("mode")->currentText(), u"POST"_s);

    // Without a change command or action the choice only writes the bind.
    chooseNext(combo("quiet"));
    QCOMPARE(jsonText(stored(*appState, "quiet")), jsonText(Json("b")));
    QTest::qWait(20);
    QCOMPARE(manager->runs.size(), std::size_t(1));
}

void tst_ChoicesWidgets::dropdownChangeFailureIsLogged()
{
    show(column(Json::array({{{"type", "dropdown"},
                              {"id", "mode"},
                              {"bind", "pluginData.p.mode"},
                              {"items", {"GET", "POST"}},
                              {"onChange", {{"action", "p.missing"}, {"payload", {{"k", 1}}}}}}})));
    chooseNext(combo("mode"));
    QCOMPARE(jsonText(stored(*appState, "mode")), jsonText(Json("POST")));
    QTRY_VERIFY(!lines.filter(u"PLUGIN/UI DROPDOWN CHANGE ERROR id=mode"_s).isEmpty());
    const QString line = lines.filter(u"PLUGIN/UI DROPDOWN CHANGE ERROR"_s).front();
    QVERIFY2(line.contains(u"Command not found: p.missing"_s), qPrintable(line));
    QCOMPARE(manager->runIds(), (std::vector<std::string>{"p.missing"}));
    QCOMPARE(jsonText(manager->runs.front().second.at("payload")),
             jsonText(Json{{"k", 1}, {"value", "POST"}, {"id", "mode"}, {"bind", "pluginData.p.mode"}}));
    // Nothing escaped: the next choice writes and runs again.
    combo("mode")->setFocus();
    QTest::keyClick(combo("mode"), Qt::Key_Up);
    QCOMPARE(jsonText(stored(*appState, "mode")), jsonText(Json("GET")));
    QTRY_COMPARE(manager->runs.size(), std::size_t(2));
    QTRY_COMPARE(lines.filter(u"PLUGIN/UI DROPDOWN CHANGE ERROR"_s).size(), 2);
}

void tst_ChoicesWidgets::dropdownWithoutItems()
{
    show(column(Json::array({{{"type", "dropdown"}, {"id", "empty"}, {"items", Json::array()}},
                             {{"type", "dropdown"}, {"id", "odd"}, {"bind", 7}, {"items", "GET"}}})));
    auto *label = qobject_cast<QLabel *>(widget("empty"));
    QVERIFY(label);
    QCOMPARE(label->text(), u"Dropdown has no items: empty"_s);
    QCOMPARE(qobject_cast<QLabel *>(widget("odd"))->text(), u"Dropdown has no items: odd"_s);
}

void tst_ChoicesWidgets::methodDropdown()
{
    appState->createRequest();
    appState->activeRequest->method = "DELETE";
    const Json layout = column(Json::array({{{"type", "dropdown"},
                                             {"id", "methodDropdown"},
                                             {"bind", "activeRequest.method"},
                                             {"height", 26},
                                             {"underline", true},
                                             {"items", {"GET", "POST", "DELETE"}}}}));
    show(layout);
    QCOMPARE(combo("methodDropdown")->currentText(), u"DELETE"_s);
    QCOMPARE(combo("methodDropdown")->height(), 26);
    combo("methodDropdown")->setFocus();
    QTest::keyClick(combo("methodDropdown"), Qt::Key_Home);
    QCOMPARE(QString::fromStdString(appState->activeRequest->method), u"GET"_s);
    QTRY_COMPARE(combo("methodDropdown")->currentText(), u"GET"_s);
}

// The window's palette fills buttons with the primary colour; a dropdown must not look like one.
void tst_ChoicesWidgets::dropdownIsDrawnAsAField()
{
    const QPalette before = QApplication::palette();
    auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    AppThemeTokens::defaultTheme().toThemeData().applyToApplication();
    const QPalette themed = QApplication::palette();
    QVERIFY(themed.color(QPalette::Button) != themed.color(QPalette::Base));

    show(column(Json::array({{{"type", "dropdown"},
                              {"id", "framed"},
                              {"bind", "pluginData.p.a"},
                              {"items", {"GET", "POST"}}},
                             {{"type", "dropdown"},
                              {"id", "frameless"},
                              {"bind", "pluginData.p.b"},
                              {"height", 40},
                              {"items", {"GET", "POST"}}}})));
    for (const char *id : {"framed", "frameless"}) {
        const QPalette shown = combo(id)->palette();
        QCOMPARE(shown.color(QPalette::Button), themed.color(QPalette::Base));
        QCOMPARE(shown.color(QPalette::ButtonText), themed.color(QPalette::Text));
    }
}

void tst_ChoicesWidgets::grabForLooking()
{
    appState->setPluginData("p", Json{{"done", true}, {"colour", "#3a7bd5"}});
    show(column(Json::array({{{"type", "checkbox"},
                              {"id", "done"},
                              {"bind", "pluginData.p.done"},
                              {"label", "Follow redirects"},
                              {"description", "Up to ten hops"}},
                             {{"type", "row"},
                              {"id", "methodRow"},
                              {"children",
                               Json::array({{{"type", "dropdown"},
                                             {"id", "method"},
                                             {"bind", "pluginData.p.method"},
                                             {"items", {"GET", "POST", "PUT"}},
                                             {"height", 28},
                                             {"underline", true}},
                                            {{"type", "dropdown"},
                                             {"id", "format"},
                                             {"bind", "pluginData.p.format"},
                                             {"items", {"A long option that is cut", "json"}}}})}},
                             {{"type", "dropdown"}, {"id", "none"}, {"items", Json::array()}},
                             {{"type", "colourPicker"},
                              {"id", "tint"},
                              {"bind", "pluginData.p.colour"},
                              {"label", "Accent"}}})));
    QCoreApplication::processEvents();
    const QString path = qEnvironmentVariable("OSTREVAN_GRAB");
    if (!path.isEmpty())
        QVERIFY(renderer->grab().save(path));
    QVERIFY(widget("tint")->findChild<QFrame *>(u"colourSwatch"_s)->isVisible());
}

QTEST_MAIN(tst_ChoicesWidgets)
#include "tst_choices_widgets.moc"
