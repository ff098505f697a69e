// Large blocks of memory come straight from the system and go straight back to it when freed.
//
// By default malloc raises its threshold for taking a block from the system (`M_MMAP_THRESHOLD`)
// to the size of every large block freed, after which blocks of that size come from its heap,
// whose freed memory it keeps: after one multi-megabyte response the program stayed tens of
// megabytes larger, and its peak grew by the leftovers of the response's copies. Fixing the
// threshold at 1 MiB keeps every block of a megabyte and more the system's own.
//
// This file is linked into every program that links the core, not archived into it: nothing
// refers to it, and the setting must be made before main runs.

#include <malloc.h>

namespace {

constexpr int kSystemBlockBytes = 1 << 20;

// Set before main runs, so that no large block is taken from the heap first.
[[maybe_unused]] const bool systemBlocksFixed = mallopt(M_MMAP_THRESHOLD, kSystemBlockBytes) == 1;

} // namespace
