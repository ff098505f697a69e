// Where the program's large blocks of memory live.
//
// Writing a multi-megabyte text (a response body, its copies in plugin data and in the UI target
// records, the texts of a save) into memory that the process has not touched yet costs one page
// fault per 4 KiB page. On a virtual machine a fault costs microseconds, so a 5 MB copy into fresh
// memory held the UI thread ~20 ms where the same copy into memory in use takes ~1 ms, and the
// first large response of a session held the window for well over 100 ms.
//
// So every block of 2 MiB or more that `new` hands out starts on a 2 MiB boundary and is marked
// for transparent huge pages before anything writes to it: one fault per 2 MiB. Smaller blocks
// are malloc's as before. Every block is still malloc's own, released by the standard
// operator delete (free). Where the system has no transparent huge pages the marking fails
// quietly and the block is an ordinary one.
//
// Large blocks always come straight from the system and go straight back to it when freed
// (`M_MMAP_THRESHOLD` fixed at 1 MiB). By default malloc raises that threshold to the size of
// every large block freed, after which blocks of that size come from its heap, whose freed
// memory it keeps: after one multi-megabyte response the program stayed tens of megabytes
// larger, and its peak grew by the copies' leftovers.
//
// This file is linked into every program that links the core, not archived into it: a
// replacement of operator new must be part of the program itself.

#include <cerrno>
#include <cstdlib>
#include <new>

#include <malloc.h>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;
constexpr int kSystemBlockBytes = 1 << 20;

// Set before main runs, so that no large block is taken from the heap first.
const bool systemBlocksFixed = mallopt(M_MMAP_THRESHOLD, kSystemBlockBytes) == 1;

void *hugePageBlock(std::size_t size)
{
    void *block = nullptr;
    if (posix_memalign(&block, kHugePageBytes, size) != 0)
        return nullptr;
    // The block starts on a page boundary; malloc's own bookkeeping lies before it.
    static const std::size_t pageBytes = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t length = (size + pageBytes - 1) / pageBytes * pageBytes;
    const int savedErrno = errno;
    madvise(block, length, MADV_HUGEPAGE);
    errno = savedErrno;
    return block;
}

void *allocate(std::size_t size)
{
    if (size >= kHugePageBytes) {
        if (void *block = hugePageBlock(size))
            return block;
    }
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void *operator new(std::size_t size)
{
    for (;;) {
        if (void *block = allocate(size))
            return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void *operator new[](std::size_t size)
{
    return ::operator new(size);
}
