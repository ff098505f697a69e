#include "automation/InspectorRules.h"

#include "automation/RecordedSteps.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace ostrevan::inspectorRules {
namespace {

bool hasType(const Json &node, std::initializer_list<const char *> types)
{
    const Json *type = findMember(node, "type");
    if (!type || !type->is_string())
        return false;
    const std::string &name = type->get_ref<const std::string &>();
    for (const char *candidate : types) {
        if (name == candidate)
            return true;
    }
    return false;
}

// Every run of characters other than A-Z, a-z, 0-9, "_", "." and "-" made one "_".
std::string cleanedBusPart(const std::string &text)
{
    std::string cleaned;
    bool inRun = false;
    for (const char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (kept) {
            cleaned.push_back(c);
            inRun = false;
        } else if (!inRun) {
            cleaned.push_back('_');
            inRun = true;
        }
    }
    return cleaned;
}

std::optional<Json> parsedNumber(const std::string &text)
{
    static const std::regex decimal(R"([+-]?[0-9]+)");
    static const std::regex hexadecimal(R"(([+-]?)0[xX]([0-9a-fA-F]+))");
    static const std::regex floating(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    std::smatch match;
    if (std::regex_match(text, decimal)) {
        errno = 0;
        const long long value = std::strtoll(text.c_str(), nullptr, 10);
        if (errno != ERANGE)
            return Json(std::int64_t(value));
    } else if (std::regex_match(text, match, hexadecimal)) {
        errno = 0;
        const unsigned long long magnitude = std::strtoull(match[2].str().c_str(), nullptr, 16);
        if (errno == ERANGE || magnitude > std::uint64_t(INT64_MAX))
            return std::nullopt;
        const auto value = std::int64_t(magnitude);
        return Json(match[1].str() == "-" ? -value : value);
    }
    if (!std::regex_match(text, floating))
        return std::nullopt;
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // A number too large for a double would be Infinity, which JSON cannot hold.
    if (!std::isfinite(value))
        return std::nullopt;
    return Json(value);
}

} // namespace

std::string inspectDefaultPropertyFor(const Json &node)
{
    if (hasType(node, {"accordion"}))
        return "expanded";
    if (hasType(node, {"button", "tabButton", "text"}))
        return "text";
    if (hasType(node, {"selectableText", "checkbox"}))
        return "value";
    if (findMember(node, "text"))
        return "text";
    if (findMember(node, "label"))
        return "label";
    return "value";
}

std::string inspectBusNameFor(const Json &node, std::optional<std::string> property)
{
    const std::string propertyPart =
        cleanedBusPart(property ? *property : inspectDefaultPropertyFor(node));
    std::string nodeId;
    if (const Json *id = findMember(node, "id"); id && !id->is_null())
        nodeId = trimmedText(valueText(*id));
    else if (const Json *targetId = findMember(node, "targetId"); targetId && !targetId->is_null())
        nodeId = trimmedText(valueText(*targetId));
    if (nodeId.empty()) {
        const Json *bind = findMember(node, "bind");
        const std::string bindText =
            bind && !bind->is_null() ? trimmedText(valueText(*bind)) : std::string();
        if (bindText.empty())
            return "ui.component." + propertyPart;
        nodeId = cleanedBusPart(bindText);
    }
    return "ui." + nodeId + "." + propertyPart;
}

std::vector<std::string> displayMirrorPropertiesFor(const Json &node, const std::string &property)
{
    if (property != "value" && property != "text" && property != "label")
        return {};
    if (hasType(node, {"button", "tabButton"}))
        return {"text", "label", "value"};
    if (hasType(node, {"text", "selectableText"}))
        return {"value", "text", "label"};
    return {};
}

std::string inspectJson(const Json &node)
{
    return dumpJson(node, 2);
}

Json parseInspectorValue(const std::string &text)
{
    const std::string trimmed = trimmedText(text);
    if (trimmed == "true")
        return true;
    if (trimmed == "false")
        return false;
    if (trimmed == "null")
        return nullptr;
    if (std::optional<Json> number = parsedNumber(trimmed))
        return *number;
    const bool bracketed =
        trimmed.size() >= 2 && ((trimmed.front() == '{' && trimmed.back() == '}') ||
                                (trimmed.front() == '[' && trimmed.back() == ']'));
    if (bracketed) {
        if (std::optional<Json> decoded = tryParseJson(trimmed))
            return *decoded;
    }
    return text;
}

std::string exampleActualValue(const std::string &bind, const std::string &targetId,
                               const std::string &type, const std::string &currentValue)
{
    const std::string lowerBind = lowerAscii(bind);
    const std::string lowerTarget = lowerAscii(targetId);
    const auto either = [&](const char *word) {
        return lowerBind.find(word) != std::string::npos ||
               lowerTarget.find(word) != std::string::npos;
    };
    if (either("url"))
        return "https://api.example.com/customers";
    if (either("method"))
        return "POST";
    if (either("body"))
        return "{\"customerId\": 12345}";
    if (lowerTarget.find("key") != std::string::npos)
        return "customerId";
    if (lowerTarget.find("value") != std::string::npos)
        return "12345";
    const std::string lowerType = lowerAscii(type);
    if (lowerType == "checkbox" || lowerType == "accordion")
        return lowerAscii(currentValue) == "true" ? "false" : "true";
    const std::string trimmed = trimmedText(currentValue);
    return trimmed.empty() ? std::string("Updated value") : trimmed + " updated";
}

bool isSecretInput(const std::string &targetId, const Json &node)
{
    return recordedSteps::isSecretInput(targetId, &node);
}

Json maskedSecretNode(Json node)
{
    if (!node.is_object())
        return node;
    if (const Json *value = findMember(node, "value"); value && !value->is_null())
        node["value"] = secretMask;
    return node;
}

bool sameContent(const Json &a, const Json &b)
{
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size())
            return false;
        for (const auto &[key, value] : a.items()) {
            const Json *other = findMember(b, key);
            if (!other || !sameContent(value, *other))
                return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameContent(a.at(i), b.at(i)))
                return false;
        }
        return true;
    }
    return a == b;
}

} // namespace ostrevan::inspectorRules
