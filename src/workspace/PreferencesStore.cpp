#include "workspace/PreferencesStore.h"

#include "common/Failure.h"

namespace ostrevan {

QCoro::Task<> PreferencesStore::writeAll(std::vector<std::pair<std::string, Json>> entries)
{
    for (auto &[key, value] : entries)
        co_await write(key, std::move(value));
}

QCoro::Task<std::vector<std::string>> PreferencesStore::keys()
{
    throw Failure("These preferences cannot list their keys.");
    co_return {};
}

} // namespace ostrevan
