#include "devices/PlatformPreferences.h"

#include "common/Text.h"
#include "devices/DeviceValues.h"
#include "devices/PlatformResult.h"
#include "workspace/PreferencesStore.h"

#include <algorithm>

namespace ostrevan {
namespace {

using namespace deviceValues;

std::string requiredKey(const Json &action)
{
    std::string key = trimmedText(textField(action, "key"));
    if (key.empty())
        throw PlatformOperationError("key is required.");
    return key;
}

} // namespace

PlatformPreferences::PlatformPreferences(std::shared_ptr<PreferencesStore> store)
    : store(std::move(store))
{}

std::shared_ptr<PreferencesStore> PlatformPreferences::requiredStore() const
{
    if (!store)
        throw Failure("The preferences are not available.");
    return store;
}

Json PlatformPreferences::storedValue(const Json &value)
{
    if (value.is_boolean() || value.is_number())
        return value;
    if (value.is_array()) {
        Json list = Json::array();
        for (const Json &item : value)
            list.push_back(textValue(item));
        return list;
    }
    return textValue(value);
}

std::string PlatformPreferences::valueType(const Json &value)
{
    if (value.is_boolean())
        return "bool";
    if (value.is_number_integer())
        return "int";
    if (value.is_number_float())
        return "double";
    if (value.is_null())
        return "Null";
    if (value.is_array())
        return "List";
    if (value.is_object())
        return "Map";
    return "String";
}

QCoro::Task<Json> PlatformPreferences::keys() const
{
    const std::shared_ptr<PreferencesStore> preferences = requiredStore();
    std::vector<std::string> names = co_await preferences->keys();
    std::sort(names.begin(), names.end());
    Json data = Json::object();
    data["count"] = names.size();
    data["keys"] = names;
    co_return data;
}

QCoro::Task<Json> PlatformPreferences::read(Json action) const
{
    const std::string key = requiredKey(action);
    const std::shared_ptr<PreferencesStore> preferences = requiredStore();
    const std::optional<Json> value = co_await preferences->read(key);
    Json data = Json::object();
    data["key"] = key;
    data["value"] = value.value_or(Json());
    data["exists"] = value.has_value();
    co_return data;
}

QCoro::Task<Json> PlatformPreferences::write(Json action) const
{
    const std::string key = requiredKey(action);
    const std::shared_ptr<PreferencesStore> preferences = requiredStore();
    const Json &given = field(action, "value");
    const std::string type = valueType(given);
    co_await preferences->write(key, storedValue(given));
    Json data = Json::object();
    data["key"] = key;
    // The store fails rather than report an unstored value.
    data["written"] = true;
    data["valueType"] = type;
    co_return data;
}

QCoro::Task<Json> PlatformPreferences::remove(Json action) const
{
    const std::string key = requiredKey(action);
    const std::shared_ptr<PreferencesStore> preferences = requiredStore();
    co_await preferences->remove(key);
    Json data = Json::object();
    data["key"] = key;
    data["deleted"] = true;
    co_return data;
}

} // namespace ostrevan
