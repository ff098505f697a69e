#include "workspace/LargeSnapshotTexts.h"

#include "common/JsonText.h"

#include <QRandomGenerator>

#include <charconv>
#include <cstring>

namespace ostrevan {

LargeSnapshotTexts::LargeSnapshotTexts() : prefix("ostrevan.largeText.")
{
    static constexpr char hex[] = "0123456789abcdef";
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    for (quint32 word : words) {
        for (int shift = 28; shift >= 0; shift -= 4)
            prefix += hex[(word >> shift) & 0xf];
    }
    prefix += '.';
}

Json LargeSnapshotTexts::copy(const Json &value)
{
    if (value.is_object()) {
        Json result = Json::object();
        auto &members = result.get_ref<Json::object_t &>();
        members.reserve(value.size());
        // The keys of a map are distinct: appending keeps their order without a search.
        for (const auto &[key, member] : value.items())
            members.emplace_back(key, copy(member));
        return result;
    }
    if (value.is_array()) {
        Json result = Json::array();
        auto &elements = result.get_ref<Json::array_t &>();
        elements.reserve(value.size());
        for (const Json &element : value)
            elements.push_back(copy(element));
        return result;
    }
    if (value.is_string())
        return copyText(value.get_ref<const std::string &>());
    return value;
}

Json LargeSnapshotTexts::copyText(const std::string &text)
{
    if (text.size() < largeTextBytes)
        return text;
    std::size_t index = 0;
    // Comparing memory that is in use is fast; copying into fresh memory is what costs.
    while (index < texts.size() && texts[index] != text)
        ++index;
    if (index == texts.size())
        texts.push_back(text);
    ++markCount;
    return prefix + std::to_string(index);
}

std::size_t LargeSnapshotTexts::fillIn(std::string &jsonText) const
{
    if (texts.empty())
        return 0;
    const std::string opening = '"' + prefix;
    std::string result;
    std::size_t replaced = 0;
    std::size_t copiedUpTo = 0;
    for (std::size_t at = jsonText.find(opening); at != std::string::npos;
         at = jsonText.find(opening, at + 1)) {
        const char *digits = jsonText.data() + at + opening.size();
        const char *end = jsonText.data() + jsonText.size();
        std::size_t index = 0;
        const auto [after, error] = std::from_chars(digits, end, index);
        if (error != std::errc() || after == end || *after != '"' || index >= texts.size())
            continue;
        if (replaced == 0)
            result.reserve(jsonText.size() + texts[index].size() + texts[index].size() / 8);
        result.append(jsonText, copiedUpTo, at - copiedUpTo);
        appendJsonText(result, texts[index]);
        copiedUpTo = std::size_t(after + 1 - jsonText.data());
        ++replaced;
    }
    if (replaced == 0)
        return 0;
    result.append(jsonText, copiedUpTo, std::string::npos);
    jsonText = std::move(result);
    return replaced;
}

} // namespace ostrevan
