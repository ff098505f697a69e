#include "common/JsonRead.h"

namespace ostrevan {

const Json *presentMember(const Json &object, std::string_view key)
{
    const Json *member = findMember(object, key);
    return member && !member->is_null() ? member : nullptr;
}

bool hasPresentMember(const Json &object, std::string_view key)
{
    return presentMember(object, key) != nullptr;
}

const Json *firstPresentMember(const Json &object, JsonKeys keys)
{
    for (std::string_view key : keys) {
        if (const Json *member = presentMember(object, key))
            return member;
    }
    return nullptr;
}

std::string valueText(const Json &value)
{
    if (value.is_string())
        return value.get_ref<const std::string &>();
    if (value.is_null())
        return "null";
    return dumpJson(value);
}

std::string valueTextOrEmpty(const Json &value)
{
    return value.is_null() ? std::string() : valueText(value);
}

std::string valueTextOrEmpty(const Json *value)
{
    return value ? valueTextOrEmpty(*value) : std::string();
}

std::optional<std::string> memberText(const Json &object, std::string_view key)
{
    const Json *member = findMember(object, key);
    if (!member)
        return std::nullopt;
    return valueText(*member);
}

std::string memberTextOr(const Json &object, std::string_view key, std::string fallback)
{
    const Json *member = findMember(object, key);
    return member ? valueText(*member) : std::move(fallback);
}

std::optional<std::string> presentText(const Json &object, std::string_view key)
{
    const Json *member = presentMember(object, key);
    if (!member)
        return std::nullopt;
    return valueText(*member);
}

std::string textOr(const Json &object, std::string_view key, std::string fallback)
{
    const Json *member = presentMember(object, key);
    return member ? valueText(*member) : std::move(fallback);
}

std::optional<std::string> firstPresentValueText(const Json &object, JsonKeys keys)
{
    const Json *member = firstPresentMember(object, keys);
    if (!member)
        return std::nullopt;
    return valueText(*member);
}

std::string firstPresentLenientText(const Json &object, JsonKeys keys)
{
    const Json *member = firstPresentMember(object, keys);
    if (!member)
        return {};
    return textFormOf(*member).value_or(std::string());
}

bool isTrueMember(const Json &object, std::string_view key)
{
    const Json *member = findMember(object, key);
    return member && member->is_boolean() && member->get<bool>();
}

double numberOr(const Json &object, std::string_view key, double fallback)
{
    const Json *member = findMember(object, key);
    return member && member->is_number() ? member->get<double>() : fallback;
}

} // namespace ostrevan
