#include "ai/OpenAiFailures.h"

#include "common/JsonRead.h"
#include "common/Text.h"

#include <QString>

#include <vector>

namespace ostrevan {
namespace {

constexpr qsizetype kBodyExcerptLength = 500;

bool contains(const std::string &text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// The first 500 characters of the body and "...", or the whole body when it is no longer.
std::string bodyExcerpt(const std::string &body)
{
    const QString text = QString::fromStdString(body);
    if (text.size() <= kBodyExcerptLength)
        return body;
    qsizetype cut = kBodyExcerptLength;
    // A character outside the basic plane is two units: it stays whole or goes.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut).toStdString() + "...";
}

} // namespace

Json OpenAiFailures::openAiErrorMap(const OpenAiResponse &response)
{
    const std::optional<Json> body = tryParseJson(response.body);
    if (!body || !body->is_object())
        return Json::object();
    const Json *error = findMember(*body, "error");
    if (error && error->is_object())
        return *error;
    return *body;
}

bool OpenAiFailures::isOpenAiQuotaLimit(const OpenAiResponse &response)
{
    const Json error = openAiErrorMap(response);
    const std::string code = lowerAscii(textOr(error, "code", {}));
    const std::string type = lowerAscii(textOr(error, "type", {}));
    const std::string message = lowerAscii(textOr(error, "message", {}));
    return contains(code, "insufficient_quota") || contains(type, "insufficient_quota") ||
           contains(message, "quota") || contains(message, "billing") ||
           contains(message, "usage limit");
}

std::string OpenAiFailures::openAiFailureMessage(const OpenAiResponse &response,
                                                 std::string_view operation)
{
    const Json error = openAiErrorMap(response);
    std::vector<std::string> parts;
    parts.push_back("OpenAI " + std::string(operation) + " failed: HTTP " +
                    std::to_string(response.statusCode));
    const std::string message = trimmedText(textOr(error, "message", {}));
    if (!message.empty())
        parts.push_back(message);
    if (const std::string type = trimmedText(textOr(error, "type", {})); !type.empty())
        parts.push_back("type=" + type);
    if (const std::string code = trimmedText(textOr(error, "code", {})); !code.empty())
        parts.push_back("code=" + code);
    if (const std::string *retryAfter = response.header("retry-after")) {
        const std::string wait = trimmedText(*retryAfter);
        if (!wait.empty())
            parts.push_back("retry-after=" + wait + "s");
    }
    if (response.statusCode == 429)
        parts.push_back(isOpenAiQuotaLimit(response) ? quotaHint : rateLimitHint);
    if (message.empty() && !response.body.empty())
        parts.push_back(bodyExcerpt(response.body));

    std::string joined;
    for (const std::string &part : parts)
        joined += (joined.empty() ? "" : " | ") + part;
    return joined;
}

} // namespace ostrevan
