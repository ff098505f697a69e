#include "common/GlobalInput.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "workspace/AppState.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;

// Focus by target id in a drawn window: the input takes the keyboard focus with its cursor at
// the end of its text, also when it is drawn only a few frames after the request.
class tst_TargetFocusWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void focusesTheInputWithTheCursorAtTheEnd_data();
    void focusesTheInputWithTheCursorAtTheEnd();
    void inputDrawnAFrameLater();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<RuntimeRenderer> renderer;

    void show(const Json &layout)
    {
        renderer->setLayoutNode(layout);
        renderer->renderNow();
    }
    static Json fieldLayout(const char *type)
    {
        return Json{{"type", "column"},
                    {"children", Json::array({Json{{"type", "input"}, {"id", "other"}},
                                              Json{{"type", type},
                                                   {"id", "field"},
                                                   {"value", "hello"},
                                                   {"maxLines", type == std::string("textarea") ? 4 : 1}}})}};
    }
    QWidget *editorOf(const char *targetId)
    {
        QWidget *field = renderer->host().widgetForTarget(targetId);
        if (!field)
            return nullptr;
        if (auto *line = field->findChild<QLineEdit *>())
            return line;
        return field->findChild<QPlainTextEdit *>();
    }
    static int cursorOf(QWidget *editor)
    {
        if (auto *line = qobject_cast<QLineEdit *>(editor))
            return line->cursorPosition();
        return static_cast<QPlainTextEdit *>(editor)->textCursor().position();
    }
};

void tst_TargetFocusWidgets::init()
{
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<RuntimeRenderer>(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    renderer->resize(600, 400);
    renderer->show();
    renderer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(renderer.get()));
}

void tst_TargetFocusWidgets::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
    sharedControllerBinds().clear();
}

void tst_TargetFocusWidgets::focusesTheInputWithTheCursorAtTheEnd_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("input") << u"input"_s;
    QTest::newRow("textarea") << u"textarea"_s;
}

void tst_TargetFocusWidgets::focusesTheInputWithTheCursorAtTheEnd()
{
    QFETCH(QString, type);
    show(fieldLayout(type.toUtf8().constData()));
    QWidget *other = editorOf("other");
    QWidget *editor = editorOf("field");
    QVERIFY(other && editor);
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());

    compositionOf(*renderer).actions.triggering.focusTargetAfterFrame("field");
    QTRY_VERIFY(editor->hasFocus());
    QCOMPARE(cursorOf(editor), 5);
}

void tst_TargetFocusWidgets::inputDrawnAFrameLater()
{
    show(Json{{"type", "column"}, {"children", Json::array({Json{{"type", "input"}, {"id", "other"}}})}});
    compositionOf(*renderer).actions.triggering.focusTargetAfterFrame("field");
    // The request is made before the field exists; the next render draws it.
    renderer->setLayoutNode(fieldLayout("input"));
    QTRY_VERIFY(editorOf("field"));
    QTRY_VERIFY(editorOf("field")->hasFocus());
    QCOMPARE(cursorOf(editorOf("field")), 5);
}

QTEST_MAIN(tst_TargetFocusWidgets)
#include "tst_target_focus_widgets.moc"
