#include "app/widgets/SafeApplication.h"
#include "common/DebugLog.h"
#include "common/Failure.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;

namespace {

class ThrowingButton : public QPushButton
{
protected:
    void mousePressEvent(QMouseEvent *) override { throw Failure("press went wrong"); }
};

} // namespace

class tst_SafetyNetWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exceptionsDoNotEndTheLoop();
};

void tst_SafetyNetWidgets::exceptionsDoNotEndTheLoop()
{
    QStringList log;
    setLogSink([&](const std::string &line) { log << QString::fromStdString(line); });

    ThrowingButton button;
    button.resize(100, 40);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);

    bool ranAfter = false;
    QTimer::singleShot(0, &button, [] { throw std::runtime_error("timer went wrong"); });
    QTimer::singleShot(5, &button, [&] { ranAfter = true; });
    QTRY_VERIFY(ranAfter);
    QVERIFY(button.isVisible());

    QCOMPARE(log.filter(u"UNCAUGHT ERROR"_s).size(), 2);
    QCOMPARE(log.filter(u"error=Exception: press went wrong"_s).size(), 1);
    QCOMPARE(log.filter(u"error=timer went wrong"_s).size(), 1);
    setLogSink({});
}

// The test needs the application object of the program, not the plain one of QTEST_MAIN.
int main(int argc, char *argv[])
{
    SafeApplication app(argc, argv);
    tst_SafetyNetWidgets test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_safety_net_widgets.moc"
