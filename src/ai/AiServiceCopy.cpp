/*
 * Walks a JSON value recursively and builds a second one in which credentials are masked and long
 * content is shortened. Each map is first judged as a whole, because whether its value or text is
 * secret depends on sibling members such as type, key, label and bind; its members are then copied
 * by the rule that fits their key. Lists and members without a rule of their own go back into the
 * same walk one level deeper, where strings are cut and cleared of bearer tokens. The set of
 * secret field ids is shared along the walk and only read.
 */
#include "ai/AiServiceCopy.h"

#include "ai/AiText.h"
#include "common/JsonRead.h"
#include "common/LogRedaction.h"
#include "common/Text.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <optional>

namespace ostrevan {
namespace {

// Records whose value is a request or response body: JSON or form text whose credential
// members are masked.
bool isBodyType(std::string_view type)
{
    return type == "bodyEditor" || type == "responseViewer" || type == "responseBody" ||
           type == "responseBodyLine";
}

// The cells whose value is what the user typed or the request holds.
bool isValueCellType(std::string_view type)
{
    return type == "keyValueCell" || type == "keyValueAddCell" || type == "input" ||
           type == "textarea" || type == "password";
}

// The member by textFormOf: none when it is missing, null, a map or a list.
std::optional<std::string> textFormOfMember(const Json &map, std::string_view key)
{
    const Json *member = findMember(map, key);
    return member ? textFormOf(*member) : std::nullopt;
}

// A map without a type gives an empty optional, which never equals the text, so it does not count
// as a line record.
bool isResponseLineRecord(const Json &value)
{
    return value.is_object() && textFormOfMember(value, "type") == "responseBodyLine";
}

// The text cut to the limit at a character boundary, with a note of its whole length.
std::string cutText(const std::string &text)
{
    if (text.size() <= AiServiceCopy::textLimit)
        return text;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the byte
    // that starts it: with a two-byte character beginning at byte 1999, byte 2000 is its second
    // half and the cut falls at 1999.
    std::size_t end = AiServiceCopy::textLimit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "... [truncated, " + std::to_string(text.size()) + " bytes]";
}

// A plain scan that spares texts without the word the conversion to UTF-16 and back; they are
// returned byte for byte. The sum in the loop condition also holds for texts shorter than the
// word, where a subtraction would wrap around.
bool mayHoldBearer(std::string_view text)
{
    constexpr std::string_view word = "bearer";
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (equalsIgnoringAsciiCase(text.substr(at, word.size()), word))
            return true;
    }
    return false;
}

std::string withoutBearerTokens(const std::string &text)
{
    if (!mayHoldBearer(text))
        return text;
    // A token runs to the next white space, quote, comma or semicolon: "bearer abc123, x" becomes
    // "Bearer [REDACTED], x".
    static const QRegularExpression bearer(QStringLiteral(R"(\bBearer\s+[^\s"',;]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString masked = QString::fromStdString(text);
    masked.replace(bearer, QStringLiteral("Bearer ") + QString::fromLatin1(AiServiceCopy::mask));
    return masked.toStdString();
}

// "Name: value" lines with the values of credential headers masked.
std::string withMaskedHeaderLines(const std::string &lines)
{
    std::string result;
    std::size_t start = 0;
    while (start <= lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos)
            end = lines.size();
        const std::string_view line(lines.data() + start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            AiServiceCopy::namesCredential(line.substr(0, colon)))
            result.append(line.substr(0, colon)).append(": ").append(AiServiceCopy::mask);
        else
            result.append(line);
        // The last line gets no break after it. When the text ends in a break, start equals
        // lines.size() for one more round, which adds an empty line, so the final break is kept.
        if (end == lines.size())
            break;
        result += '\n';
        start = end + 1;
    }
    return result;
}

class ServiceCopy
{
public:
    // Keeps a reference, so the set must outlive this object.
    explicit ServiceCopy(const std::set<std::string> &secretFieldIds)
        : secretFieldIds(secretFieldIds)
    {}

    Json copy(const Json &value, int depth) const
    {
        // This also bounds the recursion: a value at depth 1001 becomes null and so keeps its
        // place in the list or map.
        if (depth > AiServiceCopy::depthLimit)
            return nullptr;
        if (value.is_string())
            return text(value.get_ref<const std::string &>());
        if (value.is_array())
            return list(value, depth);
        if (value.is_object())
            return map(value, depth);
        return value;
    }

private:
    static std::string text(const std::string &value)
    {
        // Cutting first limits the token search to little more than textLimit bytes; a token
        // shortened by the cut still fits the pattern and is masked.
        return withoutBearerTokens(cutText(value));
    }

    Json list(const Json &items, int depth) const
    {
        Json copied = Json::array();
        std::size_t lines = 0;
        for (const Json &item : items) {
            // The count rises only for line records, so the 21st and later ones are dropped while
            // other items are kept wherever they stand. A nested list counts afresh.
            if (isResponseLineRecord(item) && ++lines > AiServiceCopy::responseLineLimit)
                continue;
            copied.push_back(copy(item, depth + 1));
        }
        return copied;
    }

    Json map(const Json &members, int depth) const
    {
        // Settled before the loop, since the members that decide it may come after the value they
        // describe.
        const bool secret = holdsSecretValue(members);
        const std::optional<std::string> type = textFormOfMember(members, "type");
        const std::optional<std::string> bind = textFormOfMember(members, "bind");
        const bool headerLines = type == "responseHeaders";
        const bool urlValue = bind == "activeRequest.url";
        const bool bodyValue =
            (type && isBodyType(*type)) || bind == "activeRequest.body" || bind == "response.body";
        Json copied = Json::object();
        // Members are appended without a search for an equal key; the keys of the source map are
        // unique already, and their order is kept.
        auto &fields = copied.get_ref<Json::object_t &>();
        std::size_t lines = 0;
        for (const auto &[key, member] : members.items()) {
            if (isResponseLineRecord(member) && ++lines > AiServiceCopy::responseLineLimit)
                continue;
            const bool isValue = key == "value" || key == "text";
            // The branch order matters: a secret value is replaced whole, whatever its JSON type,
            // before a narrower rule can copy parts of it. A blank one falls through and is
            // copied, so the service can still see that the field is empty.
            if (secret && isValue && !isBlank(member)) {
                fields.emplace_back(key, std::string(AiServiceCopy::mask));
            } else if (key == "headers" && member.is_object()) {
                fields.emplace_back(key, headerMap(member, depth + 1));
            } else if (headerLines && key == "value" && member.is_string()) {
                fields.emplace_back(
                    key, withMaskedHeaderLines(text(member.get_ref<const std::string &>())));
            } else if ((key == "url" || (urlValue && key == "value")) && member.is_string()) {
                fields.emplace_back(key,
                                    redactUrlForLog(text(member.get_ref<const std::string &>())));
            } else if ((key == "body" || (bodyValue && isValue)) && member.is_string()) {
                fields.emplace_back(
                    key, redactSecretsInSource(text(member.get_ref<const std::string &>())));
            } else {
                fields.emplace_back(key, copy(member, depth + 1));
            }
        }
        return copied;
    }

    Json headerMap(const Json &headers, int depth) const
    {
        Json copied = Json::object();
        auto &fields = copied.get_ref<Json::object_t &>();
        for (const auto &[name, value] : headers.items()) {
            if (AiServiceCopy::namesCredential(name) && !isBlank(value))
                fields.emplace_back(name, std::string(AiServiceCopy::mask));
            else
                fields.emplace_back(name, copy(value, depth + 1));
        }
        return copied;
    }

    // Only null and the empty string are blank; a number, false or a string of spaces under a
    // secret name is masked.
    static bool isBlank(const Json &value)
    {
        return value.is_null() ||
               (value.is_string() && value.get_ref<const std::string &>().empty());
    }

    // Whether the map is a cell whose value must not leave the program.
    bool holdsSecretValue(const Json &members) const
    {
        // A listed id decides alone, before the type is looked at, so it also covers maps that are
        // not value cells.
        for (const char *key : {"id", "targetId"}) {
            if (std::optional<std::string> id = textFormOfMember(members, key);
                id && secretFieldIds.contains(*id))
                return true;
        }
        const std::optional<std::string> type = textFormOfMember(members, "type");
        // A key/value row without a type (payload rows, header entries) names its key.
        const bool row = !type && findMember(members, "key") && findMember(members, "value");
        if (!row && !(type && isValueCellType(*type)))
            return false;
        if (type == "password" || isTrueMember(members, "obscureText") ||
            isTrueMember(members, "obscure") || isTrueMember(members, "password") ||
            textFormOfMember(members, "inputType") == "password")
            return true;
        // A key cell's id and value carry the key itself, which is no secret.
        const bool keyCell =
            (type == "keyValueCell" || type == "keyValueAddCell") && !findMember(members, "key") &&
            textFormOfMember(members, "id").value_or(std::string()).ends_with(".key");
        // This comes after the password flags, so an obscured key cell is still masked, and before
        // the name search, which could otherwise match the cell's own id or bind.
        if (keyCell)
            return false;
        for (const char *key : {"key", "label", "name", "id", "targetId", "bind"}) {
            if (std::optional<std::string> name = textFormOfMember(members, key);
                name && AiServiceCopy::namesCredential(*name))
                return true;
        }
        return false;
    }

    const std::set<std::string> &secretFieldIds;
};

} // namespace

bool AiServiceCopy::namesCredential(std::string_view name)
{
    static constexpr std::array<std::string_view, 7> words = {
        "authorization", "cookie", "token", "secret", "password", "passwd", "apikey"};
    // Keeping only a-z and 0-9 lets one word cover many spellings: "X-Api-Key" becomes "xapikey"
    // and "api_key" becomes "apikey", and both contain "apikey".
    std::string letters;
    for (const char c : lowerCaseText(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            letters += c;
    }
    // A word may stand anywhere in the name, so "max_tokens", reduced to "maxtokens", counts as a
    // credential too.
    for (std::string_view word : words) {
        if (letters.find(word) != std::string::npos)
            return true;
    }
    return false;
}

Json AiServiceCopy::of(const Json &value, const std::set<std::string> &secretFieldIds)
{
    return ServiceCopy(secretFieldIds).copy(value, 0);
}

Json AiServiceCopy::ofCandidates(const Json &candidates, std::size_t count,
                                 const std::set<std::string> &secretFieldIds)
{
    Json first = Json::array();
    if (!candidates.is_array())
        return first;
    const ServiceCopy copier(secretFieldIds);
    // Depth 1 is what these entries have when the whole list goes through of(), so the depth limit
    // falls at the same place. Entries past the count are never walked.
    for (std::size_t i = 0; i < candidates.size() && i < count; ++i)
        first.push_back(copier.copy(candidates[i], 1));
    return first;
}

} // namespace ostrevan
