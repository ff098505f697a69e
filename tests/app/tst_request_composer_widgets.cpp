#include "app/widgets/AppBootstrap.h"
#include "app/widgets/PluginDrivenApp.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "shell/widgets/RuntimeShell.h"
#include "support/LoopbackServer.h"
#include "requestviews/widgets/PlainTextViewer.h"
#include "workspace/AppState.h"
#include "workspace/SupportDirectory.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// A day's use of the client through its real window: the program's own start-up, the shipped
// request composer, the plugin worker and the HTTP layer, against a server on the loopback
// interface. The test only clicks and types, as a user would, and reads what the window shows.

namespace {

constexpr int startTimeoutMs = 20000;

// What a control shows: its visible labels, line edits and text views, in widget order.
QString shownText(QWidget *widget)
{
    if (!widget)
        return {};
    QStringList texts;
    const auto add = [&](QWidget *part) {
        if (!part->isVisible())
            return;
        if (auto *label = qobject_cast<QLabel *>(part))
            texts << label->text();
        else if (auto *line = qobject_cast<QLineEdit *>(part))
            texts << line->text();
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(part))
            texts << plain->toPlainText();
        else if (auto *viewer = qobject_cast<PlainTextViewer *>(part))
            texts << viewer->plainText();
        else if (auto *combo = qobject_cast<QComboBox *>(part))
            texts << combo->currentText();
    };
    add(widget);
    for (QWidget *part : widget->findChildren<QWidget *>())
        add(part);
    return texts.join(u'\n');
}

template<typename T>
T *visibleChild(QWidget *root, const QString &name = {})
{
    for (T *candidate : root->findChildren<T *>(name)) {
        if (candidate->isVisible())
            return candidate;
    }
    return nullptr;
}

class Window
{
public:
    Window()
    {
        bootstrap.show();
    }

    AppBootstrap bootstrap;

    bool running() const { return bootstrap.stage() == AppBootstrap::Stage::Running; }

    // The control drawn for a UI target, when it is on screen.
    QWidget *target(const char *id) const
    {
        if (!running() || !bootstrap.app()->shell()->renderer())
            return nullptr;
        QWidget *widget = bootstrap.app()->shell()->renderer()->host().widgetForTarget(id);
        return widget && widget->isVisible() ? widget : nullptr;
    }

    template<typename T>
    T *control(const char *id) const
    {
        QWidget *widget = target(id);
        if (!widget)
            return nullptr;
        if (auto *self = qobject_cast<T *>(widget))
            return self;
        return visibleChild<T>(widget);
    }

    // A click where the user would click: through the window, at the control's centre.
    void click(QWidget *control)
    {
        QWidget *top = control->window();
        const QPoint at = control->mapTo(top, control->rect().center());
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at);
    }

    // Opens the collections tree, then the collection of that name.
    void openCollection(const QString &name)
    {
        QWidget *tree = target("collectionsAccordion");
        QVERIFY(tree);
        if (!shownText(target("requestList")).contains(name)) {
            QWidget *header = nullptr;
            for (QWidget *part : tree->findChildren<QWidget *>()) {
                if (part->objectName().endsWith(u".header"_s) && part->isVisible()) {
                    header = part;
                    break;
                }
            }
            QVERIFY(header);
            click(header);
        }
        QWidget *tile = nullptr;
        QTRY_VERIFY((tile = collectionTile(name)));
        // A closed tile shows its name alone; one the user left open comes back open.
        if (shownText(tile).split(u'\n', Qt::SkipEmptyParts) == QStringList{name}) {
            auto *header = visibleChild<QWidget>(tile);
            QVERIFY(header);
            click(header);
        }
    }

    // The collection tile that shows this name, found through the tiles' target ids.
    QWidget *collectionTile(const QString &name) const
    {
        if (!running())
            return nullptr;
        for (const auto &[id, widget] : bootstrap.app()->shell()->renderer()->host().targets()) {
            if (id.starts_with("collection.") && widget && widget->isVisible() &&
                shownText(widget).split(u'\n').contains(name))
                return widget;
        }
        return nullptr;
    }

    void grabTo(const char *variable)
    {
        if (const QByteArray png = qgetenv(variable); !png.isEmpty())
            bootstrap.grab().save(QString::fromLocal8Bit(png));
    }

    void typeInto(QLineEdit *field, const QString &text)
    {
        click(field);
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }
};

} // namespace

class tst_RequestComposerWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dailyUseSurvivesARestart();
};

void tst_RequestComposerWidgets::dailyUseSurvivesARestart()
{
    QTemporaryDir support;
    const QByteArray supportBefore = qgetenv("OSTREVAN_SUPPORT_DIR");
    auto restore = qScopeGuard([&] { qputenv("OSTREVAN_SUPPORT_DIR", supportBefore); });
    qputenv("OSTREVAN_SUPPORT_DIR", support.path().toUtf8());
    QVERIFY(QDir(support.path()).isEmpty());

    LoopbackServer server;
    server.respond("/items", CannedResponse{201,
                                            {{"Content-Type", "application/json"},
                                             {"X-Request-Trace", "composer-e2e"}},
                                            R"({"created":true,"id":42})"});
    const QString url = server.url("/items");

    {
        Window window;
        // First start: the composer comes with the shipped plugins.
        QTRY_VERIFY_WITH_TIMEOUT(window.control<QLineEdit>("urlInput"), startTimeoutMs);
        for (const char *id : {"requestTopBar", "methodDropdown", "sendButton", "requestNameInput",
                               "saveRequestToCollectionButton", "headersEditor", "bodyEditor",
                               "responseViewer"})
            QVERIFY2(window.target(id), id);

        window.typeInto(window.control<QLineEdit>("urlInput"), url);

        // POST, from the method menu.
        QComboBox *method = window.control<QComboBox>("methodDropdown");
        QVERIFY(method);
        // The method box lines up with the URL field beside it.
        QVERIFY(method->height() >= window.control<QLineEdit>("urlInput")->height() - 2);
        window.click(method);
        QTRY_VERIFY(method->view()->isVisible());
        // The menu takes no release that follows its opening too closely (a press held through).
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        const int post = method->findText(u"POST"_s);
        QVERIFY(post >= 0);
        QAbstractItemView *menu = method->view();
        menu->scrollTo(menu->model()->index(post, 0));
        QTest::mouseClick(menu->viewport(), Qt::LeftButton, {},
                          menu->visualRect(menu->model()->index(post, 0)).center());
        QTRY_COMPARE(window.control<QComboBox>("methodDropdown")->currentText(), u"POST"_s);

        // A header and a body field, each through its card's Add dialog.
        const auto addThroughDialog = [&](const char *button, const QString &key,
                                          const QString &value) {
            QWidget *add = window.target(button);
            QVERIFY2(add, button);
            window.click(add);
            QLineEdit *keyField = nullptr;
            QTRY_VERIFY((keyField = visibleChild<QLineEdit>(&window.bootstrap,
                                                             u"keyValueDialogKey"_s)));
            window.typeInto(keyField, key);
            window.typeInto(visibleChild<QLineEdit>(&window.bootstrap, u"keyValueDialogValue"_s),
                            value);
            window.click(visibleChild<QPushButton>(&window.bootstrap, u"keyValueDialogAdd"_s));
            QTRY_VERIFY(!visibleChild<QLineEdit>(&window.bootstrap, u"keyValueDialogKey"_s));
        };
        addThroughDialog("headersEditor.addButton", u"X-Client"_s, u"ostrevan"_s);
        QTRY_VERIFY(shownText(window.target("headersEditor")).contains(u"X-Client"_s));
        addThroughDialog("bodyEditor.addButton", u"title"_s, u"Hello"_s);
        QTRY_VERIFY(shownText(window.target("bodyEditor")).contains(u"title"_s));

        window.click(window.control<QPushButton>("sendButton"));

        QTRY_COMPARE_WITH_TIMEOUT(shownText(window.target("response.statusCode")), u"201"_s,
                                  10000);
        QTRY_VERIFY(shownText(window.target("response.body")).contains(u"\"id\":42"_s));
        const QString headers = shownText(window.target("response.headers"));
        // Header names arrive in lower case.
        QVERIFY2(headers.contains(u"x-request-trace: composer-e2e"_s, Qt::CaseInsensitive),
                 qPrintable(headers));

        // The server saw what was typed.
        const std::vector<RecordedRequest> received = server.requests();
        QCOMPARE(int(received.size()), 1);
        QCOMPARE(received[0].method, std::string("POST"));
        QCOMPARE(received[0].header("X-Client"), std::string("ostrevan"));
        QCOMPARE(received[0].header("Content-Type"), std::string("application/json"));
        QVERIFY2(received[0].body.find("\"title\": \"Hello\"") != std::string::npos,
                 received[0].body.c_str());

        // Named, and saved into a collection made on the way.
        window.typeInto(window.control<QLineEdit>("requestNameInput"), u"Create item"_s);
        window.click(window.control<QPushButton>("saveRequestToCollectionButton"));
        QPushButton *create = nullptr;
        QTRY_VERIFY((create = visibleChild<QPushButton>(&window.bootstrap,
                                                         u"saveRequestCreateCollection"_s)));
        window.click(create);
        QLineEdit *name = nullptr;
        QTRY_VERIFY((name = visibleChild<QLineEdit>(&window.bootstrap, u"createCollectionName"_s)));
        window.typeInto(name, u"Inventory API"_s);
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(shownText(visibleChild<QLabel>(&window.bootstrap, u"saveRequestSummaryText"_s))
                        .contains(u"Inventory API"_s));
        window.click(visibleChild<QPushButton>(&window.bootstrap, u"collectionTargetConfirm"_s));
        QTRY_VERIFY(!visibleChild<QWidget>(&window.bootstrap, u"saveRequestDialog"_s));
        window.openCollection(u"Inventory API"_s);
        QTRY_VERIFY(shownText(window.target("requestList")).contains(u"Create item"_s));
        window.grabTo("OSTREVAN_GRAB");
    }

    // The next start, from the same support directory.
    Window window;
    QTRY_VERIFY_WITH_TIMEOUT(window.control<QLineEdit>("urlInput"), startTimeoutMs);
    window.openCollection(u"Inventory API"_s);
    QTRY_VERIFY(shownText(window.target("requestList")).contains(u"Create item"_s));
    QCOMPARE(window.control<QLineEdit>("urlInput")->text(), url);
    QCOMPARE(window.control<QLineEdit>("requestNameInput")->text(), u"Create item"_s);
    QCOMPARE(window.control<QComboBox>("methodDropdown")->currentText(), u"POST"_s);
    QVERIFY(shownText(window.target("headersEditor")).contains(u"X-Client"_s));
    QVERIFY(shownText(window.target("bodyEditor")).contains(u"Hello"_s));
}

QTEST_MAIN(tst_RequestComposerWidgets)
#include "tst_request_composer_widgets.moc"
