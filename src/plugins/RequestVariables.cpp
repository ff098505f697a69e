#include "plugins/RequestVariables.h"

namespace ostrevan {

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

std::string RequestVariables::resolve(std::string text) const
{
    if (text.find("{{") == std::string::npos)
        return text;
    for (const auto &[name, value] : entries) {
        const std::string placeholder = "{{" + name + "}}";
        std::string::size_type at = text.find(placeholder);
        while (at != std::string::npos) {
            text.replace(at, placeholder.size(), value);
            at = text.find(placeholder, at + value.size());
        }
    }
    return text;
}

std::string RequestVariables::textOf(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : dumpJson(value);
}

} // namespace ostrevan
