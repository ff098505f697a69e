#pragma once

#include "common/Clock.h"

namespace ostrevan::testing {

// A clock that stands still until told to move. Installed for as long as it lives.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(std::int64_t micros = 1'700'000'000'000'000) : now(micros) { setClock(this); }
    ~FakeClock() override { setClock(nullptr); }
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    std::int64_t nowMicros() const override { return now; }
    void setMicros(std::int64_t micros) { now = micros; }
    void advanceMicros(std::int64_t micros) { now += micros; }
    void advanceMillis(std::int64_t millis) { now += millis * 1000; }

private:
    std::int64_t now;
};

} // namespace ostrevan::testing
