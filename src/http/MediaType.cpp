#include "http/MediaType.h"

#include "common/Failure.h"
#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ostrevan {
namespace {

bool isTokenChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x80 && std::isalnum(byte)) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c));
}

// A cursor over the header text; every reader returns false when the text does not fit.
class Scanner
{
public:
    explicit Scanner(std::string_view text) : text(text) {}

    bool done() const { return position == text.size(); }
    void skipWhitespace()
    {
        while (!done() && (text[position] == ' ' || text[position] == '\t'))
            ++position;
    }
    bool at(char c) const { return !done() && text[position] == c; }
    bool accept(char c)
    {
        if (done() || text[position] != c)
            return false;
        ++position;
        return true;
    }
    std::optional<std::string> token()
    {
        const std::size_t start = position;
        while (!done() && isTokenChar(text[position]))
            ++position;
        if (position == start)
            return std::nullopt;
        return std::string(text.substr(start, position - start));
    }
    std::optional<std::string> quotedString()
    {
        if (!accept('"'))
            return std::nullopt;
        std::string value;
        while (!done()) {
            const char c = text[position++];
            if (c == '"')
                return value;
            if (c == '\\') {
                if (done())
                    return std::nullopt;
                value += text[position++];
            } else if (c == '\r' || c == '\n') {
                return std::nullopt;
            } else {
                value += c;
            }
        }
        return std::nullopt;
    }

private:
    std::string_view text;
    std::size_t position = 0;
};

} // namespace

bool isHttpToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::optional<MediaType> MediaType::tryParse(std::string_view text)
{
    Scanner scanner(text);
    MediaType result;
    scanner.skipWhitespace();
    const auto type = scanner.token();
    if (!type || !scanner.accept('/'))
        return std::nullopt;
    const auto subtype = scanner.token();
    if (!subtype)
        return std::nullopt;
    result.type = lowerAscii(*type);
    result.subtype = lowerAscii(*subtype);
    scanner.skipWhitespace();
    // Empty parameters ("text/plain;" or ";;") are allowed, as servers send them.
    while (scanner.accept(';')) {
        scanner.skipWhitespace();
        if (scanner.done() || scanner.at(';'))
            continue;
        const auto name = scanner.token();
        if (!name || !scanner.accept('='))
            return std::nullopt;
        auto value = scanner.token();
        if (!value)
            value = scanner.quotedString();
        if (!value)
            return std::nullopt;
        result.parameters.emplace_back(lowerAscii(*name), std::move(*value));
        scanner.skipWhitespace();
    }
    if (!scanner.done())
        return std::nullopt;
    return result;
}

MediaType MediaType::parse(std::string_view text)
{
    if (auto parsed = tryParse(text))
        return std::move(*parsed);
    throw Failure("Invalid media type: " + std::string(text));
}

const std::string *MediaType::parameter(std::string_view name) const
{
    const std::string lower = lowerAscii(name);
    for (const auto &[key, value] : parameters) {
        if (key == lower)
            return &value;
    }
    return nullptr;
}

std::string MediaType::toString() const
{
    std::string text = mimeType();
    for (const auto &[name, value] : parameters) {
        text += "; " + name + "=";
        const bool isToken =
            !value.empty() && std::all_of(value.begin(), value.end(), isTokenChar);
        if (isToken) {
            text += value;
            continue;
        }
        text += '"';
        for (const char c : value) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text;
}

} // namespace ostrevan
