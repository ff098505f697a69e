#include "uikit/widgets/Navigator.h"
#include "uikit/widgets/Snackbar.h"
#include "support/AwaitTask.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_DialogLayerWidgets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Navigator> navigator;
    QPushButton *homeButton = nullptr;
    QLineEdit *homeInput = nullptr;
    int homeClicks = 0;

    void clickAt(QWidget *widget, QPoint at = {})
    {
        if (at.isNull())
            at = widget->rect().center();
        QTest::mouseClick(navigator->windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(navigator.get(), at));
    }

private Q_SLOTS:
    void init();
    void cleanup();
    void barrierTakesEveryClick_data();
    void barrierTakesEveryClick();
    void dialogResultAndFocus();
    void escapeDismisses();
    void stackedRoutes();
    void snackbar();
};

void tst_DialogLayerWidgets::init()
{
    navigator = std::make_unique<Navigator>();
    auto *home = new QWidget;
    homeButton = new QPushButton(u"Home"_s, home);
    homeButton->setGeometry(10, 10, 120, 40);
    homeInput = new QLineEdit(home);
    homeInput->setGeometry(10, 60, 200, 30);
    homeClicks = 0;
    connect(homeButton, &QPushButton::clicked, this, [this] { ++homeClicks; });
    navigator->setHome(home);
    navigator->resize(800, 600);
    navigator->show();
    QVERIFY(QTest::qWaitForWindowExposed(navigator.get()));
}

void tst_DialogLayerWidgets::cleanup()
{
    navigator.reset();
}

void tst_DialogLayerWidgets::barrierTakesEveryClick_data()
{
    QTest::addColumn<bool>("dismissible");
    QTest::newRow("dismissible") << true;
    QTest::newRow("not dismissible") << false;
}

void tst_DialogLayerWidgets::barrierTakesEveryClick()
{
    QFETCH(bool, dismissible);
    clickAt(homeButton);
    QCOMPARE(homeClicks, 1);

    auto *content = new QPushButton(u"Dialog"_s);
    content->setFixedSize(200, 100);
    DialogRoute *route = navigator->push(content, {dismissible});
    QSignalSpy closed(route, &DialogRoute::closed);
    QCOMPARE(navigator->dialogCount(), 1);

    clickAt(homeButton);
    QCOMPARE(homeClicks, 1);
    QCOMPARE(closed.count(), dismissible ? 1 : 0);
    QCOMPARE(navigator->dialogCount(), dismissible ? 0 : 1);
    if (dismissible) {
        QTRY_VERIFY(!navigator->findChild<QWidget *>(u"dialogBarrier"_s));
        clickAt(homeButton);
        QCOMPARE(homeClicks, 2);
    }
}

void tst_DialogLayerWidgets::dialogResultAndFocus()
{
    navigator->activateWindow();
    homeInput->setFocus();
    QTRY_VERIFY(homeInput->hasFocus());
    auto *content = new QLineEdit;
    bool contentHadFocus = false;
    int openAfterInsideClick = -1;
    QTimer::singleShot(10, this, [&] {
        contentHadFocus = content->hasFocus();
        // A click inside the content does not count as a click on the barrier.
        clickAt(content);
        openAfterInsideClick = navigator->dialogCount();
        navigator->pop(Json{{"ok", true}});
    });
    const Json result = awaitTask(navigator->showDialog(content));
    QCOMPARE(QString::fromStdString(dumpJson(result)), u"{\"ok\":true}"_s);
    QVERIFY(contentHadFocus);
    QCOMPARE(openAfterInsideClick, 1);
    QCOMPARE(navigator->dialogCount(), 0);
    QVERIFY(homeInput->hasFocus());
}

void tst_DialogLayerWidgets::escapeDismisses()
{
    auto *content = new QPushButton(u"Dialog"_s);
    DialogRoute *route = navigator->push(content);
    QSignalSpy closed(route, &DialogRoute::closed);
    QTest::keyClick(content, Qt::Key_Escape);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!navigator->pop());
}

void tst_DialogLayerWidgets::stackedRoutes()
{
    DialogRoute *first = navigator->push(new QPushButton(u"First"_s));
    DialogRoute *second = navigator->push(new QPushButton(u"Second"_s));
    QCOMPARE(navigator->topRoute(), second);
    QVERIFY(navigator->pop());
    QCOMPARE(navigator->topRoute(), first);
    QCOMPARE(Navigator::of(first->content()), navigator.get());

    // Whoever waits for a route learns when the navigator goes away.
    QSignalSpy closed(first, &DialogRoute::closed);
    navigator.reset();
    QCOMPARE(closed.count(), 1);
}

void tst_DialogLayerWidgets::snackbar()
{
    QVERIFY(!Snackbar::showing(homeButton));
    Snackbar *bar = Snackbar::show(homeButton, u"First"_s, std::chrono::milliseconds(80));
    QCOMPARE(Snackbar::showing(navigator.get()), bar);
    QCOMPARE(bar->text(), u"First"_s);
    QVERIFY(bar->geometry().bottom() > navigator->height() / 2);
    QVERIFY(bar->testAttribute(Qt::WA_TransparentForMouseEvents));

    // A new message replaces the one showing.
    QCOMPARE(Snackbar::show(homeInput, u"Second"_s, std::chrono::milliseconds(80)), bar);
    QCOMPARE(bar->text(), u"Second"_s);
    QTRY_VERIFY(!Snackbar::showing(navigator.get()));
}

QTEST_MAIN(tst_DialogLayerWidgets)
#include "tst_dialog_layer_widgets.moc"
