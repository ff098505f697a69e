#include "support/CountingAppState.h"

#include "common/Failure.h"

#include <QCoroSignal>

namespace ostrevan::testing {

CountingAppState::CountingAppState()
{
    connect(this, &AppState::changed, this, [this] { events << QStringLiteral("notify"); });
}

QCoro::Task<> CountingAppState::save()
{
    events << QStringLiteral("save");
    const bool fail = std::exchange(failNextSave, false);
    if (held)
        co_await qCoro(this, &CountingAppState::released);
    if (fail)
        throw Failure("save failed");
    events << QStringLiteral("save done");
}

void CountingAppState::scheduleSave(std::chrono::milliseconds delay)
{
    events << QStringLiteral("schedule %1").arg(delay.count());
}

void CountingAppState::release()
{
    held = false;
    Q_EMIT released();
}

} // namespace ostrevan::testing
