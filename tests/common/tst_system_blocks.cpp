// Large blocks come from the system, and the next one of the same size after one was freed does
// too (by default malloc would take it from its heap, whose freed memory it keeps).

#include <QTest>

#include <malloc.h>

#include <cstddef>
#include <cstdlib>

namespace {

// The bytes that malloc holds in blocks of their own, taken from the system.
std::size_t systemBlockBytes()
{
    return mallinfo2().hblkhd;
}

} // namespace

class tst_SystemBlocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
#ifndef OSTREVAN_SYSTEM_BLOCKS
        QSKIP("this build keeps the sanitizers' allocator");
#endif
    }

    void largeBlocksComeFromTheSystemAfterOneWasFreed()
    {
        for (const std::size_t size : {std::size_t(1) << 20, std::size_t(6) << 20}) {
            for (int round = 0; round < 2; ++round) {
                const std::size_t before = systemBlockBytes();
                void *block = std::malloc(size);
                QVERIFY(block);
                static_cast<volatile char *>(block)[size - 1] = 'x';
                QVERIFY2(systemBlockBytes() >= before + size,
                         qPrintable(QStringLiteral("size %1, round %2").arg(size).arg(round)));
                std::free(block);
                // Given back at once.
                QCOMPARE(systemBlockBytes(), before);
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_SystemBlocks)
#include "tst_system_blocks.moc"
