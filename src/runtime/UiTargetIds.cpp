#include "runtime/UiTargetIds.h"

#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"
#include "runtime/ShellTargets.h"
#include "runtime/UiTargetRegistry.h"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unordered_map>

namespace ostrevan {

std::string slugTargetPart(std::string_view text)
{
    std::string slug;
    slug.reserve(text.size());
    bool pendingDash = false;
    for (const char raw : text) {
        const char c = (raw >= 'A' && raw <= 'Z') ? char(raw - 'A' + 'a') : raw;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pendingDash && !slug.empty())
                slug += '-';
            pendingDash = false;
            slug += c;
        } else {
            pendingDash = true;
        }
    }
    return slug;
}

std::string nodeLabelForTarget(const Json &node)
{
    for (const char *key : {"text", "label", "title", "name", "value", "type"}) {
        const Json *member = findMember(node, key);
        if (member && !member->is_null())
            return valueText(*member);
    }
    return "node";
}

namespace {

// The role keywords in the order in which they decide, with the row of the role each gives.
constexpr std::array<std::string_view, 13> roleKeywords = {
    "send", "execute", "run request", "header", "body",       "url",   "endpoint",
    "method", "response", "collection", "folder", "plugin", "tab"};
constexpr std::array<int, 13> roleRowOfKeyword = {0, 0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8};
constexpr std::array<const char *, 9> roleOfRow = {
    "sendRequest", "headers", "body", "url", "method", "response", "collection", "plugin", "tabs"};
constexpr std::size_t longestRoleKeyword = 11;

constexpr unsigned char asciiLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// For each byte, the keywords whose first (second) letter it is, in either case: a keyword starts
// at a place when it is in both the first table's entry for the byte there and the second
// table's for the next byte (each keyword is one bit). Two small tables stay in the fastest cache
// while a multi-megabyte text goes by.
struct KeywordLetters
{
    std::array<std::uint16_t, 256> first{};
    std::array<std::uint16_t, 256> second{};
};

const KeywordLetters &keywordLetters()
{
    static const KeywordLetters tables = [] {
        KeywordLetters letters;
        const auto mark = [](std::array<std::uint16_t, 256> &table, char letter, std::size_t k) {
            const auto lower = static_cast<unsigned char>(letter);
            table[lower] |= std::uint16_t(1u << k);
            if (lower >= 'a' && lower <= 'z')
                table[lower - 'a' + 'A'] |= std::uint16_t(1u << k);
        };
        for (std::size_t k = 0; k < roleKeywords.size(); ++k) {
            mark(letters.first, roleKeywords[k][0], k);
            mark(letters.second, roleKeywords[k][1], k);
        }
        return letters;
    }();
    return tables;
}

// Finds the role keywords in the node's texts joined by single spaces, compared without case,
// without joining or lower-casing a copy: a node may carry a whole response body. One pass over
// each text, which ends as soon as no keyword found later could decide the role.
class RoleKeywordScan
{
public:
    // The next text of the joined sequence.
    void add(std::string_view text)
    {
        if (decided())
            return;
        if (started) {
            // A keyword with a blank may span the separator: look at the bytes around it.
            std::string junction = tail;
            junction += ' ';
            junction.append(text.substr(0, longestRoleKeyword - 1));
            scan(junction);
        }
        started = true;
        scan(text);
        std::string joined = std::move(tail);
        joined += ' ';
        joined.append(text.size() > longestRoleKeyword ? text.substr(text.size() - longestRoleKeyword)
                                                       : text);
        tail = joined.size() > longestRoleKeyword - 1
                   ? joined.substr(joined.size() - (longestRoleKeyword - 1))
                   : joined;
    }

    bool decided() const { return wanted == 0; }

    std::string role() const
    {
        return bestRow < int(roleOfRow.size()) ? roleOfRow[std::size_t(bestRow)] : "general";
    }

private:
    void scan(std::string_view text)
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
        std::size_t i = 0;
#if defined(__SSE2__)
        // Sixteen places at a time: a place where no wanted keyword's first two letters stand
        // (either case) is passed over without looking at it byte by byte. Every keyword starts
        // with two letters, and a byte OR 0x20 equals a lower-case letter exactly when the byte
        // is that letter in either case.
        while (wanted != 0 && i + 17 <= text.size()) {
            const std::uint16_t keywords = wanted;
            const __m128i caseBit = _mm_set1_epi8(0x20);
            const __m128i here = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)), caseBit);
            const __m128i next = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 1)), caseBit);
            __m128i starts = _mm_setzero_si128();
            for (std::size_t k = 0; k < roleKeywords.size(); ++k) {
                if (!(keywords & (1u << k)))
                    continue;
                const __m128i first = _mm_cmpeq_epi8(here, _mm_set1_epi8(roleKeywords[k][0]));
                const __m128i second = _mm_cmpeq_epi8(next, _mm_set1_epi8(roleKeywords[k][1]));
                starts = _mm_or_si128(starts, _mm_and_si128(first, second));
            }
            for (unsigned mask = unsigned(_mm_movemask_epi8(starts)); mask != 0 && wanted != 0;
                 mask &= mask - 1)
                scanAt(text, i + std::size_t(__builtin_ctz(mask)));
            i += 16;
        }
#endif
        for (; wanted != 0 && i + 1 < text.size(); ++i)
            scanAt(text, i);
    }

    // Looks for the wanted keywords that start at `i`.
    void scanAt(std::string_view text, std::size_t i)
    {
        const KeywordLetters &letters = keywordLetters();
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
        const std::uint16_t candidates =
            letters.first[bytes[i]] & letters.second[bytes[i + 1]] & wanted;
        if (candidates == 0)
            return;
        for (std::size_t k = 0; k < roleKeywords.size(); ++k) {
            if ((candidates & (1u << k)) && matchesAt(text, i, roleKeywords[k]))
                foundKeyword(k);
        }
    }

    static bool matchesAt(std::string_view text, std::size_t at, std::string_view keyword)
    {
        if (text.size() - at < keyword.size())
            return false;
        for (std::size_t j = 2; j < keyword.size(); ++j) {
            if (asciiLower(static_cast<unsigned char>(text[at + j])) !=
                static_cast<unsigned char>(keyword[j]))
                return false;
        }
        return true;
    }

    void foundKeyword(std::size_t k)
    {
        found |= std::uint16_t(1u << k);
        bestRow = std::min(bestRow, roleRowOfKeyword[k]);
        // Only keywords of a role before the best one found can still change the result.
        wanted = 0;
        for (std::size_t other = 0; other < roleKeywords.size(); ++other) {
            if (roleRowOfKeyword[other] < bestRow && !(found & (1u << other)))
                wanted |= std::uint16_t(1u << other);
        }
    }

    std::uint16_t wanted = (1u << roleKeywords.size()) - 1;
    std::uint16_t found = 0;
    int bestRow = int(roleOfRow.size());
    bool started = false;
    // The last bytes of the texts joined so far.
    std::string tail;
};

} // namespace

std::string targetRoleForNode(const Json &node)
{
    RoleKeywordScan scan;
    for (const char *key :
         {"id", "type", "text", "label", "title", "name", "value", "command", "action"}) {
        const Json *member = findMember(node, key);
        if (!member || member->is_null())
            continue;
        if (member->is_string())
            scan.add(member->get_ref<const std::string &>());
        else
            scan.add(member->is_object() ? dumpJson(*member) : valueText(*member));
        if (scan.decided())
            break;
    }
    return scan.role();
}

namespace {

const std::string *wellKnownTargetId(const std::string &type)
{
    static const std::unordered_map<std::string, std::string> ids = {
        {"responseViewer", "responseViewer"},
        {"headersEditor", "headersEditor"},
        {"bodyEditor", "bodyEditor"},
        {"requestList", "requestList"},
        {"pluginList", "pluginList"},
        {"pluginBuilder", "pluginBuilder"},
        {"debugConsole", "debugConsole"},
        {"webview", "webview"},
        {"leftSidebar", "leftSidebar"},
        {"rightPanel", "rightPanel"},
        {"mainPanel", "mainPanel"},
        {"sidebar", "leftSidebar"},
        {"send", "sendButton"},
    };
    const auto found = ids.find(type);
    return found == ids.end() ? nullptr : &found->second;
}

} // namespace

namespace {

// Sets `key` in a node map: in its place when present, else at the end.
void setMember(Json &node, const char *key, const std::string &value)
{
    const auto found = node.find(key);
    if (found != node.end())
        *found = value;
    else
        node.get_ref<Json::object_t &>().emplace_back(key, value);
}

} // namespace

std::string TargetIdAssigner::ensureTargetId(Json &node)
{
    const Json *targetIdMember = findMember(node, "targetId");
    const Json *idMember = findMember(node, "id");
    const Json *given = targetIdMember && !targetIdMember->is_null() ? targetIdMember : idMember;
    std::string targetId;
    if (given && !given->is_null()) {
        if (given->is_string()) {
            const std::string &text = given->get_ref<const std::string &>();
            if (!trimmedText(text).empty())
                targetId = canonicalTargetId(text);
        } else {
            targetId = canonicalTargetId(valueText(*given));
        }
    }
    if (targetId.empty()) {
        const std::string type = presentText(node, "type").value_or("node");
        if (const std::string *known = wellKnownTargetId(type))
            targetId = *known;
        else
            targetId = generatedTargetId(node);
    }
    const bool needsId = !idMember || idMember->is_null();
    if (!targetIdMember || !targetIdMember->is_string() ||
        targetIdMember->get_ref<const std::string &>() != targetId)
        setMember(node, "targetId", targetId);
    if (needsId)
        setMember(node, "id", targetId);
    return targetId;
}

std::string TargetIdAssigner::generatedTargetId(const Json &node)
{
    const std::string owner = presentText(node, "sourcePluginId")
                                  .value_or(presentText(node, "pluginId").value_or("core"));
    std::string partOne = slugTargetPart(owner);
    if (partOne.empty())
        partOne = "core";
    std::string partTwo = slugTargetPart(presentText(node, "type").value_or("node"));
    if (partTwo.empty())
        partTwo = "node";
    std::string partThree = slugTargetPart(nodeLabelForTarget(node));
    if (partThree.empty())
        partThree = std::to_string(++autoTargetCounter);
    const std::string stem = partOne + "." + partTwo + "." + partThree;
    std::string candidate = stem;
    while (registry.contains(candidate))
        candidate = stem + "." + std::to_string(++autoTargetCounter);
    return candidate;
}

} // namespace ostrevan
