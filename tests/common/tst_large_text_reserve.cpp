// Memory made ready ahead for the copies of a large text: how many blocks, for which sizes, and
// how the views take them.

#include "common/LargeTextReserve.h"

#include <QTest>

using namespace ostrevan;

class tst_LargeTextReserve : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { LargeTextReserve::shared().clear(); }
    void cleanup() { LargeTextReserve::shared().clear(); }

    void blocksOnlyForTextsLargerThanAnyBefore()
    {
        LargeTextReserve &reserve = LargeTextReserve::shared();
        const std::size_t large = 3 * LargeTextReserve::largeTextBytes;

        QVERIFY(!reserve.prepareAhead(LargeTextReserve::largeTextBytes - 1));
        QCOMPARE(reserve.blockCount(), std::size_t(0));

        std::size_t made = 0;
        while (reserve.prepareAhead(large))
            ++made;
        QCOMPARE(made, LargeTextReserve::blockLimit);
        QCOMPARE(reserve.blockCount(), LargeTextReserve::blockLimit);

        // Taken one by one, each with room for the text (and for one a little larger).
        std::string block = reserve.take(large + large / 16);
        QVERIFY(block.capacity() >= large + large / 16);
        QVERIFY(block.empty());
        QCOMPARE(reserve.blockCount(), LargeTextReserve::blockLimit - 1);
        QVERIFY(reserve.take(10 * large).capacity() < 10 * large);

        // The same size again, or a smaller one: no more blocks.
        QVERIFY(!reserve.prepareAhead(large));
        QVERIFY(!reserve.prepareAhead(large / 2 + LargeTextReserve::largeTextBytes));

        // A larger text: blocks too small for it go, and it gets blocks of its own.
        QVERIFY(reserve.prepareAhead(4 * large));
        QCOMPARE(reserve.blockCount(), std::size_t(1));
        QVERIFY(reserve.take(4 * large).capacity() >= 4 * large);
    }

    void aBodyOfSeveralLinesGetsTwoBlocksFewer()
    {
        LargeTextReserve &reserve = LargeTextReserve::shared();
        const std::string oneLine(2 * LargeTextReserve::largeTextBytes, 'x');
        std::string lines = oneLine;
        lines[100] = '\n';
        QCOMPARE(LargeTextReserve::copiesOfBody(oneLine), LargeTextReserve::blockLimit);
        QCOMPARE(LargeTextReserve::copiesOfBody(lines), LargeTextReserve::blockLimit - 2);

        std::size_t made = 0;
        while (reserve.prepareAhead(lines.size(), LargeTextReserve::copiesOfBody(lines)))
            ++made;
        QCOMPARE(made, LargeTextReserve::blockLimit - 2);
        // A body of one line of the same size later gets the two it still wants.
        while (reserve.prepareAhead(oneLine.size(), LargeTextReserve::copiesOfBody(oneLine)))
            ++made;
        QCOMPARE(made, LargeTextReserve::blockLimit);
        QCOMPARE(reserve.blockCount(), LargeTextReserve::blockLimit);
    }

    void makeRoomKeepsEnoughRoomAndTakesABlockOtherwise()
    {
        LargeTextReserve &reserve = LargeTextReserve::shared();
        const std::size_t large = 2 * LargeTextReserve::largeTextBytes;

        // Nothing ready: the text stays as it was.
        std::string small = "abc";
        reserve.makeRoom(small, large);
        QCOMPARE(small, "abc");
        QVERIFY(small.capacity() < large);

        QVERIFY(reserve.prepareAhead(large));
        std::string roomy;
        roomy.reserve(large);
        const char *roomyData = roomy.data();
        reserve.makeRoom(roomy, large);
        QCOMPARE(roomy.data(), roomyData);
        QCOMPARE(reserve.blockCount(), std::size_t(1));

        reserve.makeRoom(small, large);
        QVERIFY(small.capacity() >= large);
        QVERIFY(small.empty());
        QCOMPARE(reserve.blockCount(), std::size_t(0));
    }

    void blocksNobodyTakesAreReleased()
    {
        LargeTextReserve &reserve = LargeTextReserve::shared();
        QVERIFY(reserve.prepareAhead(LargeTextReserve::largeTextBytes));
        QVERIFY(reserve.prepareAhead(LargeTextReserve::largeTextBytes));
        QCOMPARE(reserve.blockCount(), std::size_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(reserve.blockCount(), std::size_t(0), 15000);
    }
};

QTEST_GUILESS_MAIN(tst_LargeTextReserve)
#include "tst_large_text_reserve.moc"
