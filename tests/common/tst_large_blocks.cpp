// Blocks of 2 MiB and more from operator new: on a 2 MiB boundary, marked for huge pages, and
// still released by the standard operator delete; failures behave as the standard says.

#include <QFile>
#include <QTest>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr std::uintptr_t kHugePageBytes = std::uintptr_t(2) << 20;

bool transparentHugePagesOffered()
{
    QFile setting("/sys/kernel/mm/transparent_hugepage/enabled");
    return setting.open(QIODevice::ReadOnly) && !setting.readAll().contains("[never]");
}

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
QByteArray mappingFlags(const void *address)
{
    QFile smaps("/proc/self/smaps");
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto at = std::uintptr_t(address);
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        bool startOk = false;
        bool endOk = false;
        if (dash > 0 && space > dash) {
            const auto start = line.left(dash).toULongLong(&startOk, 16);
            const auto end = line.mid(dash + 1, space - dash - 1).toULongLong(&endOk, 16);
            if (startOk && endOk) {
                inside = start <= at && at < end;
                continue;
            }
        }
        if (inside && line.startsWith("VmFlags:"))
            return line;
    }
    return {};
}

int handlerCalls = 0;

void giveUpOnSecondCall()
{
    if (++handlerCalls > 1)
        std::set_new_handler(nullptr);
}

} // namespace

class tst_LargeBlocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
#ifndef OSTREVAN_LARGE_BLOCKS
        QSKIP("this build keeps the sanitizers' operator new");
#endif
    }

    void largeBlocksStartOnAHugePageAndAreMarked()
    {
        const std::size_t size = 8 * kHugePageBytes + 123;
        std::string text(size, 'x');
        text.back() = 'y';
        QCOMPARE(std::uintptr_t(text.data()) % kHugePageBytes, std::uintptr_t(0));
        QCOMPARE(text.size(), size);
        QCOMPARE(text[size / 2], 'x');
        QCOMPARE(text.back(), 'y');
        if (!transparentHugePagesOffered())
            QSKIP("this system offers no transparent huge pages");
        QVERIFY2(mappingFlags(text.data()).split(' ').contains("hg"),
                 mappingFlags(text.data()).constData());
        // Released as any other block, and the memory is handed out again.
        text = std::string();
        text.shrink_to_fit();
        const auto again = std::make_unique<char[]>(3 * kHugePageBytes);
        QCOMPARE(std::uintptr_t(again.get()) % kHugePageBytes, std::uintptr_t(0));
    }

    void anImpossibleSizeFailsAsTheStandardSays()
    {
        const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, (void)::operator new(impossible));
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, (void)::operator new[](impossible));
        QCOMPARE(::operator new(impossible, std::nothrow), nullptr);

        // The new-handler is asked once per failed try until it gives up.
        handlerCalls = 0;
        std::set_new_handler(giveUpOnSecondCall);
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, (void)::operator new(impossible));
        QCOMPARE(handlerCalls, 2);
        QVERIFY(!std::get_new_handler());
    }
};

QTEST_GUILESS_MAIN(tst_LargeBlocks)
#include "tst_large_blocks.moc"
