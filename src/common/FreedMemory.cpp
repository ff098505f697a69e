#include "common/FreedMemory.h"

#include "common/DebugLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>

#include <malloc.h>

namespace ostrevan {

namespace {

// Long enough for the rebuilds and the save that follow a send to be over.
constexpr std::chrono::seconds kRestBeforeReturning(5);

std::uint64_t returnRound = 0;

} // namespace

void returnFreedMemoryLater()
{
    // A single shot of the application's goes with it; only the latest one returns.
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    const std::uint64_t round = ++returnRound;
    QTimer::singleShot(kRestBeforeReturning, application, [round] {
        if (round != returnRound)
            return;
        QElapsedTimer took;
        took.start();
        malloc_trim(0);
        debugPrint("MEMORY freed heap pages returned in " + std::to_string(took.elapsed()) +
                   " ms");
    });
}

} // namespace ostrevan
