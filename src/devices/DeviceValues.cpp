#include "devices/DeviceValues.h"

#include "common/JsonRead.h"
#include "common/Text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ostrevan::deviceValues {
namespace {

const Json nullValue;

void addTrimmed(std::vector<std::string> &list, std::string_view text)
{
    std::string item = trimmedText(text);
    if (!item.empty())
        list.push_back(std::move(item));
}

} // namespace

const Json &field(const Json &action, std::string_view key)
{
    const Json *member = findMember(action, key);
    return member ? *member : nullValue;
}

std::string textValue(const Json &value)
{
    return valueTextOrEmpty(value);
}

std::string textField(const Json &action, std::string_view key)
{
    return textOr(action, key, {});
}

bool flagField(const Json &action, std::string_view key)
{
    return isTrueMember(action, key);
}

std::int64_t intValue(const Json &value, std::int64_t fallback)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? fallback
                   : std::int64_t(number);
    }
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0 ||
            truncated < -9223372036854775808.0)
            return fallback;
        return std::int64_t(truncated);
    }
    if (value.is_null())
        return fallback;
    const std::string text = trimmedText(textValue(value));
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return fallback;
    return parsed;
}

std::int64_t intField(const Json &action, std::string_view key, std::int64_t fallback)
{
    return intValue(field(action, key), fallback);
}

std::vector<std::string> stringList(const Json &value)
{
    std::vector<std::string> list;
    if (value.is_array()) {
        for (const Json &item : value)
            addTrimmed(list, textValue(item));
        return list;
    }
    const std::string text = trimmedText(textValue(value));
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        addTrimmed(list, std::string_view(text).substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return list;
}

std::vector<std::string> stringListField(const Json &action, std::string_view key)
{
    return stringList(field(action, key));
}

} // namespace ostrevan::deviceValues
