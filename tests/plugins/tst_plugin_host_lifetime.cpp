#include "plugins/PluginHostLifetime.h"

#include <QCoroTask>
#include <QTest>

#include <chrono>
#include <memory>

using namespace ostrevan;
using namespace std::chrono_literals;

namespace {

// Pauses once, then counts how it came back: `resumed` once per resumption, `sawLive` when
// the host was still live at that moment.
QCoro::Task<> pauseAndCount(const PluginHostLifetime *life, std::chrono::milliseconds delay,
                            int *resumed, int *sawLive)
{
    co_await life->pause(delay);
    ++*resumed;
    if (life->live())
        ++*sawLive;
}

} // namespace

class PluginHostLifetimeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aPauseEndsOnTheEventLoop()
    {
        PluginHostLifetime life;
        int resumed = 0, sawLive = 0;
        QCoro::Task<> task = pauseAndCount(&life, 20ms, &resumed, &sawLive);
        QCOMPARE(resumed, 0);
        QTRY_COMPARE(resumed, 1);
        QCOMPARE(sawLive, 1);
        QVERIFY(task.isReady());
    }

    // Work suspended in a pause when the host goes is resumed there and then, sees the host
    // gone, and finishes; the pause's timer firing later does not resume it a second time.
    void goingEndsEveryPauseOnce_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("disposed") << false;
        QTest::newRow("destroyed") << true;
    }
    void goingEndsEveryPauseOnce()
    {
        QFETCH(bool, destroyed);
        PluginHostLifetime life;
        int resumed = 0, sawLive = 0;
        QCoro::Task<> first = pauseAndCount(&life, 0ms, &resumed, &sawLive);
        QCoro::Task<> second = pauseAndCount(&life, 1h, &resumed, &sawLive);
        if (destroyed)
            life.markDestroyed();
        else
            life.markDisposed();
        QCOMPARE(resumed, 2);
        QCOMPARE(sawLive, 0);
        QVERIFY(first.isReady());
        QVERIFY(second.isReady());
        QTest::qWait(30);
        QCOMPARE(resumed, 2);
    }

    void aPauseOfAGoneHostDoesNotWait()
    {
        PluginHostLifetime life;
        life.markDisposed();
        int resumed = 0, sawLive = 0;
        QCoro::Task<> task = pauseAndCount(&life, 1h, &resumed, &sawLive);
        QCOMPARE(resumed, 1);
        QVERIFY(task.isReady());
    }

    // The timer of a pause may outlive the lifetime (it was ended by the host going).
    void aTimerFiringAfterTheLifetimeIsGoneIsHarmless()
    {
        int resumed = 0, sawLive = 0;
        {
            auto life = std::make_unique<PluginHostLifetime>();
            QCoro::Task<> task = pauseAndCount(life.get(), 10ms, &resumed, &sawLive);
            life->markDestroyed();
            QCOMPARE(resumed, 1);
        }
        QTest::qWait(40);
        QCOMPARE(resumed, 1);
    }
};

QTEST_GUILESS_MAIN(PluginHostLifetimeTest)
#include "tst_plugin_host_lifetime.moc"
