#include "plugins/RequestVariables.h"

#include "common/Failure.h"

#include <string_view>

namespace ostrevan {
namespace {

constexpr std::size_t npos = std::string::npos;

} // namespace

bool RequestVariables::set(const std::string &name, const Json &value)
{
    if (value.is_null() || value.is_object() || value.is_array())
        return false;
    std::string text = textOf(value);
    if (const auto position = positions.find(name); position != positions.end()) {
        entries[position->second].second = std::move(text);
        return true;
    }
    positions.emplace(name, entries.size());
    entries.emplace_back(name, std::move(text));
    return true;
}

const std::string *RequestVariables::find(const std::string &name) const
{
    const auto position = positions.find(name);
    return position == positions.end() ? nullptr : &entries[position->second].second;
}

void RequestVariables::markPresent(std::string_view text, std::vector<bool> &present,
                                   std::size_t after) const
{
    // Every "{{" starts a candidate, also inside "{{{": the name runs to the next "}}".
    for (std::size_t open = text.find("{{"); open != std::string_view::npos;
         open = text.find("{{", open + 1)) {
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos)
            return;
        const auto position = positions.find(std::string(text.substr(open + 2, close - open - 2)));
        if (position != positions.end() && (after == npos || position->second > after))
            present[position->second] = true;
    }
}

std::string RequestVariables::resolve(std::string text, std::size_t maxBytes) const
{
    if (text.find("{{") == std::string::npos)
        return text;
    std::vector<bool> present(entries.size(), false);
    markPresent(text, present, npos);
    // A name that itself holds braces is not found by the scan above: it always takes its pass.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::string &name = entries[index].first;
        if (name.find("}}") != std::string::npos || name.find("{{") != std::string::npos)
            present[index] = true;
    }

    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!present[index])
            continue;
        const auto &[name, value] = entries[index];
        const std::string placeholder = "{{" + name + "}}";
        std::vector<std::size_t> matches;
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + placeholder.size()))
            matches.push_back(at);
        if (matches.empty())
            continue;
        const std::size_t resolvedSize =
            text.size() - matches.size() * placeholder.size() + matches.size() * value.size();
        if (resolvedSize > maxBytes)
            throw Failure("The request is larger than " + std::to_string(maxBytes / 1048576) +
                          " MB once its {{" + name + "}} placeholders are resolved.");
        std::string resolved;
        resolved.reserve(resolvedSize);
        std::size_t from = 0;
        for (const std::size_t at : matches) {
            resolved.append(text, from, at - from);
            resolved += value;
            from = at + placeholder.size();
        }
        resolved.append(text, from, std::string::npos);
        text = std::move(resolved);
        // The value may bring placeholders of names later in the table, alone or with the text
        // around it.
        markPresent(text, present, index);
    }
    return text;
}

std::string RequestVariables::textOf(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : dumpJson(value);
}

} // namespace ostrevan
