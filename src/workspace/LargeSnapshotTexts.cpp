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
    return markOf(text, [&text] { return std::make_shared<const std::string>(text); });
}

Json LargeSnapshotTexts::copyText(const SharedText &text)
{
    if (text.size() < largeTextBytes)
        return text.str();
    return markOf(text.str(), [&text] { return text.shared(); });
}

template <typename Block>
Json LargeSnapshotTexts::markOf(const std::string &text, const Block &block)
{
    std::size_t index = 0;
    // Comparing memory that is in use is fast; copying into fresh memory is what costs.
    while (index < texts.size() && *texts[index] != text)
        ++index;
    if (index == texts.size())
        texts.push_back(block());
    ++markCount;
    return prefix + std::to_string(index);
}

std::size_t LargeSnapshotTexts::fillIn(std::string &jsonText) const
{
    if (texts.empty())
        return 0;
    const std::string opening = '"' + prefix;
    // The marks in the text and the texts they stand for, found first: the result gets its
    // exact room at once, so no megabytes are left behind by its growing.
    std::vector<std::pair<std::size_t, std::size_t>> found; // (where the mark starts, index)
    std::vector<std::size_t> ends;
    std::size_t length = jsonText.size();
    for (std::size_t at = jsonText.find(opening); at != std::string::npos;
         at = jsonText.find(opening, at + 1)) {
        const char *digits = jsonText.data() + at + opening.size();
        const char *end = jsonText.data() + jsonText.size();
        std::size_t index = 0;
        const auto [after, error] = std::from_chars(digits, end, index);
        if (error != std::errc() || after == end || *after != '"' || index >= texts.size())
            continue;
        found.emplace_back(at, index);
        ends.push_back(std::size_t(after + 1 - jsonText.data()));
        length += jsonTextLengthOfText(*texts[index]) - (ends.back() - at);
    }
    if (found.empty())
        return 0;
    std::string result;
    result.reserve(length);
    std::size_t copiedUpTo = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto [at, index] = found[i];
        result.append(jsonText, copiedUpTo, at - copiedUpTo);
        appendJsonText(result, *texts[index]);
        copiedUpTo = ends[i];
    }
    result.append(jsonText, copiedUpTo, std::string::npos);
    jsonText = std::move(result);
    return found.size();
}

} // namespace ostrevan
