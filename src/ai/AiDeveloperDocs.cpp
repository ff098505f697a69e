#include "ai/AiDeveloperDocs.h"

#include "ai/AiPromptTexts.h"
#include "ai/AiText.h"
#include "common/Failure.h"
#include "common/Text.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace ostrevan {
namespace {

// Entries that every request is likely to need.
constexpr std::array<std::string_view, 5> bonusEntries = {"plugin-shape", "ui-nodes",
                                                          "transform-api", "ctx-dollar", "actions"};
constexpr int bonusScore = 20;
constexpr int wholeKeywordScore = 8;
constexpr int titleTokenScore = 5;
constexpr int keywordTokenScore = 4;
constexpr int contentTokenScore = 1;

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

bool isTokenCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '#';
}

// The pieces of the lower-cased query between runs of other characters, three characters or
// longer, each once.
std::set<std::string> tokensOf(std::string_view lowerQuery)
{
    std::set<std::string> tokens;
    std::size_t start = 0;
    while (start < lowerQuery.size()) {
        while (start < lowerQuery.size() && !isTokenCharacter(lowerQuery[start]))
            ++start;
        std::size_t end = start;
        while (end < lowerQuery.size() && isTokenCharacter(lowerQuery[end]))
            ++end;
        if (end - start >= 3)
            tokens.emplace(lowerQuery.substr(start, end - start));
        start = end;
    }
    return tokens;
}

const std::string &textMember(const Json &entry, const char *key)
{
    const Json *member = findMember(entry, key);
    if (!member || !member->is_string())
        throw Failure(std::string("A developer doc has no text ") + key);
    return member->get_ref<const std::string &>();
}

Json entryFromAsset(const Json &item)
{
    requireObject(item, "developer doc");
    Json keywords = Json::array();
    for (const Json &keyword : readArray(item, "keywords", "developer doc")) {
        if (!keyword.is_string())
            throw Failure("A developer doc keyword is not a text");
        keywords.push_back(keyword);
    }
    std::string content;
    for (const Json &line : readArray(item, "content", "developer doc")) {
        if (!line.is_string())
            throw Failure("A developer doc content line is not a text");
        content += line.get_ref<const std::string &>();
        content += '\n';
    }
    return Json{{"id", textMember(item, "id")},
                {"title", textMember(item, "title")},
                {"keywords", std::move(keywords)},
                {"content", std::move(content)}};
}

struct Scored
{
    const Json *entry;
    int score;
};

int scoreOf(const Json &entry, std::string_view lowerQuery, const std::set<std::string> &tokens)
{
    const std::string title = lowerCaseText(textMember(entry, "title"));
    const std::string content = lowerCaseText(textMember(entry, "content"));
    std::vector<std::string> keywords;
    for (const Json &keyword : entry.at("keywords"))
        keywords.push_back(lowerCaseText(keyword.get_ref<const std::string &>()));

    int score = 0;
    for (const std::string &keyword : keywords) {
        if (contains(lowerQuery, keyword))
            score += wholeKeywordScore;
    }
    for (const std::string &token : tokens) {
        if (contains(title, token))
            score += titleTokenScore;
        if (std::any_of(keywords.begin(), keywords.end(),
                        [&](const std::string &keyword) { return contains(keyword, token); }))
            score += keywordTokenScore;
        if (contains(content, token))
            score += contentTokenScore;
    }
    const std::string &id = textMember(entry, "id");
    if (std::find(bonusEntries.begin(), bonusEntries.end(), id) != bonusEntries.end())
        score += bonusScore;
    return score;
}

} // namespace

const Json &AiDeveloperDocs::table()
{
    static const Json docs = [] {
        const Json shipped = parseJson(AiPromptTexts::shippedText(asset));
        if (!shipped.is_array())
            throw Failure("The developer docs asset is not a list");
        Json entries = Json::array();
        for (const Json &item : shipped)
            entries.push_back(entryFromAsset(item));
        return entries;
    }();
    return docs;
}

Json AiDeveloperDocs::relevantDeveloperDocsForAi(std::string_view query)
{
    const std::string lowerQuery = lowerCaseText(query);
    const std::set<std::string> tokens = tokensOf(lowerQuery);

    std::vector<Scored> scored;
    for (const Json &entry : table())
        scored.push_back({&entry, scoreOf(entry, lowerQuery, tokens)});
    // UTF-8 texts compare byte by byte in the order of their character codes.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return textMember(*a.entry, "title") < textMember(*b.entry, "title");
    });

    Json selected = Json::array();
    for (std::size_t i = 0; i < scored.size() && i < selectedCount; ++i) {
        const Json &entry = *scored[i].entry;
        selected.push_back(Json{{"id", entry.at("id")},
                                {"title", entry.at("title")},
                                {"content", entry.at("content")},
                                {"score", scored[i].score}});
    }
    return selected;
}

std::string AiDeveloperDocs::developerDocsExcerptForAi(const Json &docs)
{
    std::string excerpt;
    if (!docs.is_array())
        return excerpt;
    for (const Json &doc : docs) {
        excerpt += "## " + lenientText(doc, "title") + "\n";
        excerpt += trimmedText(lenientText(doc, "content")) + "\n\n";
    }
    return trimmedText(excerpt);
}

} // namespace ostrevan
