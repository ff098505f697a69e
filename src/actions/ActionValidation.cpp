#include "actions/ActionValidation.h"

#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"

#include <cctype>

namespace ostrevan {
namespace {

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Every "%" starts a complete escape; no white space, control characters or characters that a
// URI can never hold unescaped.
bool wellFormedCharacters(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' ||
            c == '^' || c == '`' || c == '{' || c == '|' || c == '}')
            return false;
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
        }
    }
    return true;
}

// userinfo "@" host ":" port, each part optional; an IP literal in brackets.
bool validAuthority(std::string_view authority)
{
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        if (authority.substr(0, at).find_first_of("[]") != std::string_view::npos)
            return false;
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
        }
    } else {
        if (authority.find_first_of("[]") != std::string_view::npos)
            return false;
        if (const auto colon = authority.find(':'); colon != std::string_view::npos)
            port = authority.substr(colon + 1);
    }
    for (const char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace

bool isUrlWithAuthority(const std::string &text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front())))
        return false;
    std::size_t colon = 1;
    while (colon < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[colon]);
        if (c == ':')
            break;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
        ++colon;
    }
    if (colon >= text.size() || text.compare(colon + 1, 2, "//") != 0)
        return false;
    const std::string_view afterScheme = std::string_view(text).substr(colon + 3);
    if (!wellFormedCharacters(afterScheme))
        return false;
    return validAuthority(afterScheme.substr(0, afterScheme.find_first_of("/?#")));
}

std::vector<std::string>
actionValidationMessages(const Json &action,
                          const std::function<std::string(const std::string &)> &readBind)
{
    std::vector<std::string> messages;
    const Json *rules = findMember(action, "validate");
    if (!rules || !rules->is_array())
        return messages;
    for (const Json &rule : *rules) {
        if (!rule.is_object())
            continue;
        const Json *bindValue = findMember(rule, "bind");
        const std::string bind =
            bindValue && !bindValue->is_null() ? valueText(*bindValue) : std::string();
        if (bind.empty())
            continue;
        const Json *labelValue = findMember(rule, "label");
        const std::string label =
            labelValue && !labelValue->is_null() ? valueText(*labelValue) : bind;
        const std::string value = trimmedText(readBind(bind));

        if (isTrueMember(rule, "required") && value.empty()) {
            messages.push_back(label + " is required.");
            continue;
        }
        if (value.empty())
            continue;
        if (isTrueMember(rule, "url") && !isUrlWithAuthority(value))
            messages.push_back(label + " must be a valid URL.");
        // accept() checks without building the value, so a deep text costs no recursion.
        if (isTrueMember(rule, "json") && !Json::accept(value))
            messages.push_back(label + " must be valid JSON.");
        if (const Json *choices = findMember(rule, "oneOf"); choices && choices->is_array()) {
            bool matched = false;
            std::string listed;
            for (const Json &choice : *choices) {
                const std::string choiceText = valueText(choice);
                matched = matched || choiceText == value;
                listed += (listed.empty() ? "" : ", ") + choiceText;
            }
            if (!matched)
                messages.push_back(label + " must be one of: " + listed + ".");
        }
    }
    return messages;
}

} // namespace ostrevan
