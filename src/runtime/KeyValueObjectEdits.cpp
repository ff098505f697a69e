#include "runtime/KeyValueObjectEdits.h"

#include "common/Text.h"
#include "runtime/RuntimeText.h"

namespace ostrevan {

Json keyValueObjectFromText(const std::string &text)
{
    const std::string trimmed = trimmedText(text);
    if (trimmed.empty())
        return Json::object();
    std::optional<Json> parsed = tryParseJson(trimmed);
    if (!parsed || !parsed->is_object())
        return Json::object();
    return std::move(*parsed);
}

std::vector<std::pair<std::string, std::string>> keyValuePairs(const Json &object)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!object.is_object())
        return pairs;
    pairs.reserve(object.size());
    for (const auto &[key, value] : object.items())
        pairs.emplace_back(key, value.is_null() ? std::string() : valueText(value));
    return pairs;
}

bool addKeyValuePair(Json &object, const std::string &key, const std::string &value)
{
    const std::string trimmed = trimmedText(key);
    if (trimmed.empty())
        return false;
    object[trimmed] = value;
    return true;
}

void setKeyValue(Json &object, const std::string &key, const std::string &value)
{
    object[key] = value;
}

bool renameKeyValue(Json &object, const std::string &oldKey, const std::string &newKey)
{
    const std::string trimmed = trimmedText(newKey);
    if (trimmed.empty() || trimmed == oldKey)
        return false;
    Json value = "";
    if (const auto found = object.find(oldKey); found != object.end()) {
        if (!found->is_null())
            value = std::move(*found);
        object.erase(found);
    }
    object[trimmed] = std::move(value);
    return true;
}

void deleteKeyValue(Json &object, const std::string &key)
{
    object.erase(key);
}

} // namespace ostrevan
