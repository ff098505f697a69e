#pragma once

#include <cstdint>
#include <string>

namespace ostrevan {

// The source of "now" for the whole system. Tests install a fake; production uses the system
// clock. Times are epoch microseconds.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMicros() const = 0;
};

// The clock in force: the system clock unless a test installed another.
const Clock &clock();
// Installs `replacement` (nullptr restores the system clock). The caller keeps ownership and
// must keep it alive while installed.
void setClock(const Clock *replacement);

std::int64_t epochMicros();
std::int64_t epochMillis();

// ISO 8601: date, "T", time with three digits of milliseconds, three more digits when the
// microseconds are not zero; UTC text ends in "Z", local text carries no zone designator.
std::string isoUtc(std::int64_t micros);
std::string isoLocal(std::int64_t micros);
std::string nowIsoUtc();
std::string nowIsoLocal();

} // namespace ostrevan
