#include "common/LogRedaction.h"

#include "common/DebugLog.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <limits>
#include <vector>

namespace ostrevan {
namespace {

struct Masking
{
    QRegularExpression pattern;
    QString replacement;
};

QRegularExpression compiled(const char *pattern, QRegularExpression::PatternOptions options = {})
{
    QRegularExpression expression(QString::fromLatin1(pattern), options);
    expression.optimize();
    return expression;
}

// Applied in this order: a project key is masked whole before the general key pattern runs,
// and a bearer token inside an "authorization" member is masked before the member is.
const std::vector<Masking> &maskings()
{
    constexpr auto ignoreCase = QRegularExpression::CaseInsensitiveOption;
    static const std::vector<Masking> instance = {
        {compiled("sk-proj-[A-Za-z0-9_-]+"), QStringLiteral("sk-proj-[REDACTED]")},
        {compiled("sk-[A-Za-z0-9_-]{16,}"), QStringLiteral("sk-[REDACTED]")},
        {compiled(R"(Bearer\s+[A-Za-z0-9_\-.]+)", ignoreCase), QStringLiteral("Bearer [REDACTED]")},
        {compiled(R"(("authorization"\s*:\s*")[^"]+(")?)", ignoreCase),
         QStringLiteral("\\1[REDACTED]\\2")},
        {compiled(R"(("x-api-key"\s*:\s*")[^"]+(")?)", ignoreCase),
         QStringLiteral("\\1[REDACTED]\\2")},
        {compiled(R"(("apiKey"\s*:\s*")[^"]+(")?)", ignoreCase), QStringLiteral("\\1[REDACTED]\\2")},
    };
    return instance;
}

} // namespace

std::string _redactSecretsForLog(std::string_view text, int maxLength)
{
    QString masked = QString::fromUtf8(text.data(), qsizetype(text.size()));
    for (const Masking &masking : maskings())
        masked.replace(masking.pattern, masking.replacement);

    // Lengths count characters (code points), so a cut never splits one.
    if (masked.size() <= maxLength)
        return masked.toStdString();
    const QList<uint> characters = masked.toUcs4();
    const qsizetype length = characters.size();
    if (length <= maxLength)
        return masked.toStdString();
    const qsizetype kept = std::max(maxLength, 0);
    QString shortened = QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), kept);
    shortened += QStringLiteral("... [truncated %1 chars]").arg(length);
    return shortened.toStdString();
}

std::string redactSecretsInSource(std::string_view text)
{
    // name (optionally quoted), ":" or "=", then a quoted value on one line.
    static const QRegularExpression secretMember = compiled(
        R"(([A-Za-z0-9_$-]*(?:api[_-]?key|secret[_-]?key|access[_-]?key|private[_-]?key|token|)"
        R"(secret|password|passwd|authorization)["']?\s*[:=]\s*)(["'`])[^"'`\r\n]+\2)",
        QRegularExpression::CaseInsensitiveOption);
    const std::string masked = _redactSecretsForLog(text, std::numeric_limits<int>::max());
    QString result = QString::fromStdString(masked);
    result.replace(secretMember, QStringLiteral("\\1\\2[REDACTED]\\2"));
    return result.toStdString();
}

void safeDebugPrint(std::string_view text)
{
    // debugPrint applies _redactSecretsForLog with kLogLineMaxLength to every line.
    debugPrint(text);
}

} // namespace ostrevan
