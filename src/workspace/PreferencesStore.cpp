#include "workspace/PreferencesStore.h"

namespace ostrevan {

QCoro::Task<> PreferencesStore::writeAll(std::vector<std::pair<std::string, Json>> entries)
{
    for (auto &[key, value] : entries)
        co_await write(key, std::move(value));
}

} // namespace ostrevan
