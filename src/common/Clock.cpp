/*
 * Supplies the current time through a replaceable clock and formats epoch microseconds as ISO
 * text. Every "now" function goes through clock(), so installing a replacement changes them all at
 * once.
 */
#include "common/Clock.h"

#include <QDateTime>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace ostrevan {
namespace {

class SystemClock final : public Clock
{
public:
    std::int64_t nowMicros() const override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
};

const SystemClock systemClock;
// Null stands for the system clock. It is atomic because threads may read the clock while another
// is being installed.
std::atomic<const Clock *> installedClock{nullptr};

// Rounds down where C++ division rounds towards zero: -1 / 1000 gives -1 here, not 0.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    std::int64_t q = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --q;
    return q;
}

std::string isoText(std::int64_t micros, bool utc)
{
    const std::int64_t millis = floorDiv(micros, 1000);
    // Rounding down keeps this within 0 to 999 even before 1970: -1 microsecond splits into -1
    // millisecond and 999.
    const int extraMicros = static_cast<int>(micros - millis * 1000);
    QDateTime moment = QDateTime::fromMSecsSinceEpoch(millis, utc ? QTimeZone::utc()
                                                                  : QTimeZone::systemTimeZone());
    std::string text = moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    if (extraMicros != 0) {
        char digits[4];
        // Padded to three digits to stay in place: 1005 microseconds reads ".001005".
        std::snprintf(digits, sizeof digits, "%03d", extraMicros);
        text += digits;
    }
    if (utc)
        text += 'Z';
    return text;
}

} // namespace

const Clock &clock()
{
    const Clock *current = installedClock.load();
    return current ? *current : systemClock;
}

void setClock(const Clock *replacement)
{
    installedClock.store(replacement);
}

std::int64_t epochMicros()
{
    return clock().nowMicros();
}

std::int64_t epochMillis()
{
    return floorDiv(epochMicros(), 1000);
}

std::string isoUtc(std::int64_t micros)
{
    return isoText(micros, true);
}

std::string isoLocal(std::int64_t micros)
{
    return isoText(micros, false);
}

std::string nowIsoUtc()
{
    return isoUtc(epochMicros());
}

std::string nowIsoLocal()
{
    return isoLocal(epochMicros());
}

} // namespace ostrevan
