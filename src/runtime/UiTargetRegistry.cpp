#include "runtime/UiTargetRegistry.h"

namespace ostrevan {

UiTargetRegistry &UiTargetRegistry::shared()
{
    static UiTargetRegistry registry;
    return registry;
}

void UiTargetRegistry::clear()
{
    records.clear();
    index.clear();
}

const Json *UiTargetRegistry::find(const std::string &id) const
{
    const auto found = index.find(id);
    if (found == index.end() || records[found->second].second.is_null())
        return nullptr;
    return &records[found->second].second;
}

Json *UiTargetRegistry::find(const std::string &id)
{
    return const_cast<Json *>(std::as_const(*this).find(id));
}

void UiTargetRegistry::set(const std::string &id, Json record)
{
    const auto [found, inserted] = index.try_emplace(id, records.size());
    if (inserted)
        records.emplace_back(id, std::move(record));
    else
        records[found->second].second = std::move(record);
}

void UiTargetRegistry::reserve(const std::string &id)
{
    const auto [found, inserted] = index.try_emplace(id, records.size());
    if (inserted)
        records.emplace_back(id, Json());
}

Json UiTargetRegistry::toJson() const
{
    Json map = Json::object();
    auto &storage = map.get_ref<Json::object_t &>();
    storage.reserve(records.size());
    for (const auto &[id, record] : records) {
        if (!record.is_null())
            storage.emplace_back(id, record);
    }
    return map;
}

} // namespace ostrevan
