/*
 * Checks time formatting, the replaceable clock, ids made from the time and error texts against
 * fixed values. The time zone is set to UTC before the first test because the local texts depend
 * on it. Tests that need a known moment put a FakeClock in a scope; the free time functions then
 * read it, so even ids can be compared exactly.
 */
#include "common/Clock.h"
#include "common/Failure.h"
#include "common/Ids.h"
#include "support/FakeClock.h"

#include <QTest>

using namespace ostrevan;
using ostrevan::testing::FakeClock;

class tst_Clock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("TZ", "UTC"); }
    void isoText_data();
    void isoText();
    void fakeClockDrivesTime();
    void idsNeverRepeat();
    void failureText();
};

void tst_Clock::isoText_data()
{
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("utc");
    QTest::newRow("whole milliseconds") << qint64(1'700'000'000'123'000)
                                        << "2023-11-14T22:13:20.123Z";
    // Six fraction digits appear when the microseconds are no whole number of milliseconds:
    // 123'456 gives .123456, while 123'000 above gives .123.
    QTest::newRow("extra microseconds") << qint64(1'700'000'000'123'456)
                                        << "2023-11-14T22:13:20.123456Z";
    QTest::newRow("zero milliseconds, some micros") << qint64(1'700'000'000'000'007)
                                                    << "2023-11-14T22:13:20.000007Z";
    QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
}

void tst_Clock::isoText()
{
    QFETCH(qint64, micros);
    QFETCH(QString, utc);
    QCOMPARE(QString::fromStdString(isoUtc(micros)), utc);
    // With TZ=UTC, local text is the same instant without the zone designator.
    QCOMPARE(QString::fromStdString(isoLocal(micros)), utc.chopped(1));
}

void tst_Clock::fakeClockDrivesTime()
{
    {
        FakeClock fake(5'000'123);
        QCOMPARE(epochMicros(), 5'000'123);
        // The remainder is dropped: 5'000'123 microseconds are 5'000 ms, with 123 left over.
        QCOMPARE(epochMillis(), 5'000);
        fake.advanceMillis(2);
        QCOMPARE(epochMicros(), 5'002'123);
        QCOMPARE(QString::fromStdString(nowIsoUtc()), "1970-01-01T00:00:05.002123Z");
    }
    // Destroying the fake restores the system clock.
    QVERIFY(epochMillis() > 1'700'000'000'000);
}

void tst_Clock::idsNeverRepeat()
{
    FakeClock fake(9'000'000'000'000'000);
    const std::string first = newMillisecondId();
    // The clock stands still, so the second id is the last one plus one. Microsecond ids count on
    // their own and still start at the clock's value below.
    const std::string second = newMillisecondId();
    QCOMPARE(first, "9000000000000");
    QCOMPARE(second, "9000000000001");
    const std::string micro1 = newMicrosecondId();
    const std::string micro2 = newMicrosecondId();
    QCOMPARE(micro1, "9000000000000000");
    QCOMPARE(micro2, "9000000000000001");
    // Once the clock moves past the last id, ids follow the clock again.
    fake.advanceMillis(10);
    QCOMPARE(newMillisecondId(), "9000000000010");
    QCOMPARE(newMicrosecondId(), "9000000000010000");
}

void tst_Clock::failureText()
{
    // The slot of the same name hides the free function, hence the qualified calls.
    QCOMPARE(ostrevan::failureText(Failure("Request timed out after 30 seconds.")),
             "Exception: Request timed out after 30 seconds.");
    QCOMPARE(ostrevan::failureText(std::runtime_error("plain")), "plain");
    QCOMPARE(ostrevan::failureText(std::make_exception_ptr(Failure("x"))), "Exception: x");
    // Rethrowing a null exception_ptr is undefined, so it needs an answer of its own: the empty
    // text.
    QCOMPARE(ostrevan::failureText(std::exception_ptr()), "");
}

QTEST_GUILESS_MAIN(tst_Clock)
#include "tst_clock.moc"
