#include "plugins/PendingPluginResult.h"

#include "common/Failure.h"

#include <QCoroSignal>

namespace ostrevan {

void PendingPluginResult::complete(std::string text)
{
    if (completed)
        return;
    completed = true;
    value = std::move(text);
    Q_EMIT settled();
}

void PendingPluginResult::fail(std::string message)
{
    if (completed)
        return;
    completed = true;
    failure = std::move(message);
    Q_EMIT settled();
}

QCoro::Task<std::string> PendingPluginResult::result()
{
    if (!completed)
        co_await qCoro(this, &PendingPluginResult::settled);
    if (failure)
        throw Failure(*failure);
    co_return value;
}

} // namespace ostrevan
