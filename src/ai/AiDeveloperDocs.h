#pragma once

#include "common/Json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrevan {

// The built-in developer docs (asset "ai/developer_docs.json", 11 entries in a fixed order) and
// the choice of the entries that fit a request. An entry is {id, title, keywords, content}; its
// content is a text of lines, each followed by a line break.
class AiDeveloperDocs
{
public:
    static constexpr std::string_view asset = "ai/developer_docs.json";
    static constexpr std::size_t selectedCount = 7;

    // The table, read once; content lines joined into one text.
    static const Json &table();

    // The `selectedCount` entries that score best against the query, best first (ties by
    // title, by character code), each {id, title, content, score}. Every entry can be chosen,
    // whatever its score.
    static Json relevantDeveloperDocsForAi(std::string_view query);

    // "## <title>", a line break and the trimmed content of each doc, the docs separated by an
    // empty line; the whole text trimmed.
    static std::string developerDocsExcerptForAi(const Json &docs);
};

} // namespace ostrevan
