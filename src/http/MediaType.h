#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrevan {

// Whether the text is an HTTP token (RFC 9110): one or more letters, digits and
// !#$%&'*+-.^_`|~ — the form of header names, media types and parameter names.
bool isHttpToken(std::string_view text);

// A media type as HTTP writes it in Content-Type: type "/" subtype, then parameters
// "; name=value" where the value is a token or a quoted string. Type, subtype and parameter
// names are kept in lower case; values as written (unquoted).
class MediaType
{
public:
    // Throws Failure naming the text when it is not a media type.
    static MediaType parse(std::string_view text);
    static std::optional<MediaType> tryParse(std::string_view text);

    std::string mimeType() const { return type + "/" + subtype; }
    // The parameter's value, or nullptr; names compare without regard to case.
    const std::string *parameter(std::string_view name) const;
    // type/subtype followed by "; name=value" for each parameter, values quoted where needed.
    std::string toString() const;

    std::string type;
    std::string subtype;
    std::vector<std::pair<std::string, std::string>> parameters;
};

} // namespace ostrevan
