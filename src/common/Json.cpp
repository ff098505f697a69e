#include "common/Json.h"
#include "common/JsonText.h"

#include "common/Failure.h"
#include "common/Text.h"

#include <cctype>
#include <cmath>
#include <unordered_map>

template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace ostrevan {
namespace {

[[noreturn]] void throwType(std::string_view where, std::string_view key, std::string_view expected,
                            const Json &actual)
{
    std::string field(where);
    if (!key.empty())
        field += field.empty() ? std::string(key) : "." + std::string(key);
    throw JsonTypeError(field + ": expected " + std::string(expected) + ", got " +
                        jsonTypeName(actual));
}

// The member, or nullptr for missing and null; throws when `object` is not an object at all.
const Json *presentMemberOfMap(const Json &object, std::string_view key, std::string_view where)
{
    if (object.is_null())
        return nullptr;
    if (!object.is_object())
        throwType(where, {}, "map", object);
    const Json *member = findMember(object, key);
    if (!member || member->is_null())
        return nullptr;
    return member;
}

} // namespace

const Json *findMember(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void reserveMembers(Json::object_t &members, std::size_t count)
{
    const std::size_t wanted = members.size() + count;
    if (members.capacity() >= wanted)
        return;
    Json::object_t grown;
    grown.reserve(std::max(wanted, 2 * members.capacity()));
    for (auto &member : members)
        grown.emplace_back(member.first, std::move(member.second));
    members = std::move(grown);
}

const Json &requireObject(const Json &value, std::string_view where)
{
    if (!value.is_object())
        throwType(where, {}, "map", value);
    return value;
}

std::string jsonTypeName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "map";
    case Json::value_t::array:
        return "list";
    case Json::value_t::string:
        return "text";
    case Json::value_t::boolean:
        return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer";
    case Json::value_t::number_float:
        return "number";
    case Json::value_t::binary:
        return "binary";
    case Json::value_t::discarded:
        break;
    }
    return "invalid";
}

std::string readText(const Json &object, std::string_view key, std::string fallback,
                     std::string_view where)
{
    const Json *member = presentMemberOfMap(object, key, where);
    if (!member)
        return fallback;
    if (!member->is_string())
        throwType(where, key, "text", *member);
    return member->get<std::string>();
}

std::optional<std::string> readOptionalText(const Json &object, std::string_view key,
                                            std::string_view where)
{
    const Json *member = presentMemberOfMap(object, key, where);
    if (!member)
        return std::nullopt;
    if (!member->is_string())
        throwType(where, key, "text", *member);
    return member->get<std::string>();
}

bool readBool(const Json &object, std::string_view key, bool fallback, std::string_view where)
{
    const Json *member = presentMemberOfMap(object, key, where);
    if (!member)
        return fallback;
    if (!member->is_boolean())
        throwType(where, key, "bool", *member);
    return member->get<bool>();
}

std::optional<std::int64_t> readOptionalInteger(const Json &object, std::string_view key,
                                                std::string_view where)
{
    const Json *member = presentMemberOfMap(object, key, where);
    if (!member)
        return std::nullopt;
    // is_number_integer() also holds for unsigned numbers, so those are tested first: a value
    // above the signed range must fail instead of wrapping round to a negative number.
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(value);
    } else if (member->is_number_integer()) {
        return member->get<std::int64_t>();
    }
    throwType(where, key, "integer", *member);
}

std::int64_t readInteger(const Json &object, std::string_view key, std::int64_t fallback,
                         std::string_view where)
{
    return readOptionalInteger(object, key, where).value_or(fallback);
}

const Json &readObject(const Json &object, std::string_view key, std::string_view where)
{
    static const Json empty = Json::object();
    const Json *member = presentMemberOfMap(object, key, where);
    if (!member)
        return empty;
    if (!member->is_object())
        throwType(where, key, "map", *member);
    return *member;
}

const Json &readArray(const Json &object, std::string_view key, std::string_view where)
{
    static const Json empty = Json::array();
    const Json *member = presentMemberOfMap(object, key, where);
    if (!member)
        return empty;
    if (!member->is_array())
        throwType(where, key, "list", *member);
    return *member;
}

std::optional<std::string> textFormOf(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number() || value.is_boolean())
        return value.dump();
    return std::nullopt;
}

std::string lenientText(const Json &object, std::string_view key, std::string fallback)
{
    const Json *member = findMember(object, key);
    if (!member)
        return fallback;
    return textFormOf(*member).value_or(std::move(fallback));
}

bool lenientFlag(const Json &object, std::string_view key, bool fallback)
{
    const Json *member = findMember(object, key);
    if (!member)
        return fallback;
    if (member->is_boolean())
        return member->get<bool>();
    if (member->is_number())
        return member->get<double>() != 0.0;
    if (member->is_string()) {
        std::string text = trimmedText(member->get<std::string>());
        for (char &c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (text == "true")
            return true;
        if (text == "false")
            return false;
    }
    return fallback;
}

std::int64_t lenientInteger(const Json &object, std::string_view key, std::int64_t fallback)
{
    const Json *member = findMember(object, key);
    if (!member)
        return fallback;
    if (member->is_number_integer())
        return member->get<std::int64_t>();
    if (member->is_number_unsigned())
        return static_cast<std::int64_t>(member->get<std::uint64_t>());
    if (member->is_number_float()) {
        const double value = member->get<double>();
        if (std::isfinite(value) && std::fabs(value) < 9.2e18)
            return static_cast<std::int64_t>(value);
        return fallback;
    }
    if (member->is_string()) {
        const std::string text = trimmedText(member->get<std::string>());
        if (text.empty())
            return fallback;
        std::size_t used = 0;
        try {
            const long long value = std::stoll(text, &used, 10);
            if (used == text.size())
                return value;
        } catch (const std::exception &) {
        }
    }
    return fallback;
}

std::vector<std::string> lenientTextList(const Json &object, std::string_view key)
{
    std::vector<std::string> texts;
    const Json *member = findMember(object, key);
    if (!member)
        return texts;
    if (member->is_string()) {
        texts.push_back(member->get<std::string>());
        return texts;
    }
    if (!member->is_array())
        return texts;
    for (const Json &element : *member) {
        if (auto text = textFormOf(element))
            texts.push_back(std::move(*text));
    }
    return texts;
}

namespace {

// Appends the JSON text of an ASCII text, as the library writes it, and answers true; answers
// false, leaving `out` as it was, when the text holds other bytes. Large texts of JSON (the
// workspace's copies in the preferences) take this path.
// The length of the JSON text of an ASCII text; none when it holds other bytes.
std::optional<std::size_t> asciiJsonTextLength(std::string_view text)
{
    std::size_t length = 2 + text.size();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            return std::nullopt;
        if (byte < 0x20)
            length += (byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' ||
                       byte == '\r')
                          ? 1
                          : 5;
        else if (byte == '"' || byte == '\\')
            length += 1;
    }
    return length;
}

bool appendAsciiJsonText(std::string &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    // A large text gets room for its JSON text at once: growing by doubling would leave up to
    // twice its size behind while it is written.
    constexpr std::size_t largeText = 64 * 1024;
    if (text.size() >= largeText) {
        const std::optional<std::size_t> length = asciiJsonTextLength(text);
        if (!length)
            return false;
        out.reserve(start + *length);
    }
    out += '"';
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            out.resize(start);
            return false;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(text, plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    out.append(text, plainFrom, std::string_view::npos);
    out += '"';
    return true;
}

} // namespace

void appendJsonText(std::string &out, std::string_view text)
{
    if (!appendAsciiJsonText(out, text))
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dumpJson(const Json &value, int indent)
{
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        std::string out;
        if (appendAsciiJsonText(out, text))
            return out;
    }
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string layeredMembersJsonText(std::initializer_list<const Json *> layers)
{
    std::unordered_map<std::string_view, const Json *> top;
    std::vector<std::string_view> order;
    for (const Json *layer : layers) {
        if (!layer || !layer->is_object())
            continue;
        top.reserve(top.size() + layer->size());
        for (const auto &[key, value] : layer->get_ref<const Json::object_t &>()) {
            const auto [found, added] = top.try_emplace(key, &value);
            if (added)
                order.push_back(key);
            else
                found->second = &value;
        }
    }
    std::string text = "{";
    for (const std::string_view key : order) {
        if (text.size() > 1)
            text += ',';
        appendJsonText(text, key);
        text += ':';
        text += dumpJson(*top.at(key));
    }
    text += '}';
    return text;
}

std::size_t jsonTextLengthOfText(std::string_view text)
{
    std::size_t length = 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) // replacement of invalid UTF-8 changes lengths: the library decides
            return dumpJson(Json(std::string(text))).size();
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            ++length;
        else if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\t' || byte == '\n' ||
                 byte == '\f' || byte == '\r')
            length += 2;
        else
            length += 6;
    }
    return length;
}

bool isJsonTextOf(std::string_view json, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    if (json.size() < text.size() + 2 || json.front() != '"' || json.back() != '"')
        return false;
    const std::string_view inner = json.substr(1, json.size() - 2);
    bool ascii = true;
    std::size_t at = 0;
    std::size_t plainFrom = 0;
    // Runs of bytes written as they are compare at once; each other byte as its escape.
    auto plainRunMatches = [&](std::size_t upTo) {
        const std::size_t length = upTo - plainFrom;
        if (inner.size() - at < length || inner.compare(at, length, text, plainFrom, length) != 0)
            return false;
        at += length;
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ascii = ascii && byte < 0x80;
            continue;
        }
        if (!plainRunMatches(i))
            return false;
        plainFrom = i + 1;
        char escaped[6] = {'\\', 0, 0, 0, 0, 0};
        std::size_t length = 2;
        switch (byte) {
        case '"': escaped[1] = '"'; break;
        case '\\': escaped[1] = '\\'; break;
        case '\b': escaped[1] = 'b'; break;
        case '\t': escaped[1] = 't'; break;
        case '\n': escaped[1] = 'n'; break;
        case '\f': escaped[1] = 'f'; break;
        case '\r': escaped[1] = 'r'; break;
        default:
            escaped[1] = 'u';
            escaped[2] = '0';
            escaped[3] = '0';
            escaped[4] = hex[byte >> 4];
            escaped[5] = hex[byte & 0xf];
            length = 6;
        }
        if (inner.size() - at < length || inner.compare(at, length, escaped, length) != 0)
            return false;
        at += length;
    }
    return plainRunMatches(text.size()) && at == inner.size() && (ascii || isValidUtf8(text));
}

namespace {

// What one level of a text indented by `indent` blanks per level (compact when negative) adds
// around the values it holds.
struct TextLayout
{
    int indent;
    std::size_t depth;

    bool pretty() const { return indent >= 0; }
    // The line break and indentation before each of `count` entries, the line break and
    // indentation before the closing bracket, and the separators between the entries.
    std::size_t around(std::size_t count) const
    {
        if (!pretty())
            return count - 1;
        const std::size_t step = std::size_t(indent);
        return count * (1 + step * (depth + 1)) + 1 + step * depth + (count - 1);
    }
    TextLayout inner() const { return {indent, depth + 1}; }
};

// Adds the text length of `value` to `length`, stopping once it passes `stopAfter`. Values nest
// at most as deep as their readers allow, so the recursion is as bounded as dump's.
void addJsonTextLength(const Json &value, TextLayout layout, std::size_t stopAfter,
                       std::size_t &length)
{
    if (length > stopAfter)
        return;
    switch (value.type()) {
    case Json::value_t::string:
        length += jsonTextLengthOfText(value.get_ref<const std::string &>());
        return;
    case Json::value_t::object: {
        // The braces, then per member its key, ":" (": " when indented) and value.
        length += 2;
        if (value.empty())
            return;
        length += layout.around(value.size()) + value.size() * (layout.pretty() ? 2 : 1);
        for (const auto &[key, member] : value.items()) {
            length += jsonTextLengthOfText(key);
            addJsonTextLength(member, layout.inner(), stopAfter, length);
            if (length > stopAfter)
                return;
        }
        return;
    }
    case Json::value_t::array:
        length += 2;
        if (value.empty())
            return;
        length += layout.around(value.size());
        for (const Json &element : value) {
            addJsonTextLength(element, layout.inner(), stopAfter, length);
            if (length > stopAfter)
                return;
        }
        return;
    default:
        length += value.dump().size();
    }
}

} // namespace

std::size_t jsonTextLength(const Json &value, std::size_t stopAfter)
{
    std::size_t length = 0;
    addJsonTextLength(value, {-1, 0}, stopAfter, length);
    return length;
}

std::size_t indentedJsonTextLength(const Json &value, int indent, std::size_t stopAfter)
{
    std::size_t length = 0;
    addJsonTextLength(value, {indent, 0}, stopAfter, length);
    return length;
}

bool jsonNestsDeeperThan(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

Json parseJson(std::string_view text, int maxDepth)
{
    if (jsonNestsDeeperThan(text, maxDepth))
        throw JsonDepthError("Invalid JSON: the value is nested too deeply (more than " +
                             std::to_string(maxDepth) + " levels)");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error &e) {
        throw Failure("Invalid JSON: " + std::string(e.what()));
    }
}

std::optional<Json> tryParseJson(std::string_view text, int maxDepth)
{
    if (jsonNestsDeeperThan(text, maxDepth))
        return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace ostrevan
