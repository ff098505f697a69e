#pragma once

namespace ostrevan {

// Memory that the heap keeps after large frees goes back to the system once the program rests.
//
// malloc keeps the pages of what was freed for later allocations. After a response of megabytes,
// the previous response's copies and the parsed documents and texts of the rebuilds that showed
// it leave tens of megabytes of such pages, which the program would hold until it ends. A while
// after the last call (the last large change), the free pages are handed back. Used on the UI
// thread only.
void returnFreedMemoryLater();

} // namespace ostrevan
