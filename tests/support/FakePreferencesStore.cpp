#include "support/FakePreferencesStore.h"

#include "common/Failure.h"

#include <QCoroSignal>

namespace ostrevan::testing {

QCoro::Task<std::optional<Json>> FakePreferencesStore::read(std::string key)
{
    if (failReads)
        throw Failure("preferences unreadable");
    auto found = values.find(key);
    if (found == values.end())
        co_return std::nullopt;
    // A copy: QCoro's return_value moves from an lvalue of another type than the result's.
    co_return std::optional<Json>(found->second);
}

QCoro::Task<> FakePreferencesStore::write(std::string key, Json value)
{
    std::vector<std::pair<std::string, Json>> entries;
    entries.emplace_back(std::move(key), std::move(value));
    co_await writeAll(std::move(entries));
}

QCoro::Task<> FakePreferencesStore::writeAll(std::vector<std::pair<std::string, Json>> entries)
{
    QStringList keys;
    for (const auto &entry : entries)
        keys << QString::fromStdString(entry.first);
    writes << keys;
    batches << keys;
    if (held) {
        ++waiting;
        co_await qCoro(this, &FakePreferencesStore::released);
        --waiting;
    }
    if (failWrites)
        throw Failure("preferences not writable");
    for (auto &[key, value] : entries)
        values[key] = std::move(value);
}

QCoro::Task<> FakePreferencesStore::remove(std::string key)
{
    if (failWrites)
        throw Failure("preferences not writable");
    values.erase(key);
    co_return;
}

QCoro::Task<std::vector<std::string>> FakePreferencesStore::keys()
{
    if (failReads)
        throw Failure("preferences not readable");
    std::vector<std::string> names;
    for (const auto &entry : values)
        names.push_back(entry.first);
    co_return names;
}

void FakePreferencesStore::release()
{
    held = false;
    Q_EMIT released();
}

} // namespace ostrevan::testing
