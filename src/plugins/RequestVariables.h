#pragma once

#include "common/Json.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevan {

// The {{name}} placeholders of one request run: names in the order of their first insertion, a
// later write replacing the value in place.
class RequestVariables
{
public:
    // Stores the value's text under `name`; null, maps and lists are not stored. Whether the
    // value was stored. The caller decides which names may be stored at all.
    bool set(const std::string &name, const Json &value);

    std::size_t size() const { return entries.size(); }
    const std::string *find(const std::string &name) const;

    // Every "{{name}}" replaced by its value, one name after the other in table order, so a
    // value that holds a placeholder is resolved only by a name later in the table. Names match
    // exactly: no trimming inside the braces, case-sensitive. Each name is one linear pass, and
    // only names that occur take one. Fails with "... larger than ..." before the text would
    // grow beyond `maxBytes` (values that hold their own placeholders can double it per name).
    std::string resolve(std::string text, std::size_t maxBytes = kMaxResolvedBytes) const;

    // The most a resolved text may hold: the body limit of the HTTP layer.
    static constexpr std::size_t kMaxResolvedBytes = 5'242'880;

    // A value as text: a text as it is, anything else as its JSON text ("42", "1.5", "true").
    static std::string textOf(const Json &value);

private:
    // Marks the table positions after `after` whose placeholder occurs in `text`.
    void markPresent(std::string_view text, std::vector<bool> &present, std::size_t after) const;

    std::vector<std::pair<std::string, std::string>> entries;
    std::unordered_map<std::string, std::size_t> positions;
};

} // namespace ostrevan
