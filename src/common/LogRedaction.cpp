#include "common/LogRedaction.h"

#include "common/DebugLog.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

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

// Whether a masking could apply to an ASCII text: each one needs one of these words, in any
// case. (Outside ASCII, case-insensitive matching also folds other characters, so such texts
// always go through the patterns.)
bool asciiMayHoldSecret(std::string_view text)
{
    static constexpr std::string_view words[] = {"sk-", "bearer", "authorization", "x-api-key",
                                                 "apikey"};
    const auto sameLetter = [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(a) == b;
    };
    return std::any_of(std::begin(words), std::end(words), [&](std::string_view word) {
        return std::search(text.begin(), text.end(), word.begin(), word.end(), sameLetter) !=
               text.end();
    });
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string redactSecretsForLog(std::string_view text, int maxLength)
{
    // Most lines hold no secret: those skip the patterns (one character per byte in ASCII).
    if (maxLength >= 0 && text.size() <= std::size_t(maxLength) && isAscii(text) &&
        !asciiMayHoldSecret(text))
        return std::string(text);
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
    const std::string masked = redactSecretsForLog(text, std::numeric_limits<int>::max());
    QString result = QString::fromStdString(masked);
    result.replace(secretMember, QStringLiteral("\\1\\2[REDACTED]\\2"));
    return result.toStdString();
}

bool isSecretLookingName(std::string_view name)
{
    static const QRegularExpression secretName = compiled(
        R"(^(?:(?:proxy-)?authorization|(?:set-)?cookie|auth)$|key|token|secret|passw|signature|)"
        R"(session|credential)",
        QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(name.data(), qsizetype(name.size())).trimmed();
    return secretName.match(text).hasMatch();
}

namespace {

// The URL with the password of its user information masked: "http://alice:[REDACTED]@host".
QString withoutUserPassword(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return url;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = url.size();
    for (const QChar end : {u'/', u'?', u'#'}) {
        const qsizetype at = url.indexOf(end, authorityStart);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    const qsizetype at = url.lastIndexOf(u'@', authorityEnd - 1);
    if (at < authorityStart)
        return url;
    const qsizetype colon = url.indexOf(u':', authorityStart);
    if (colon < 0 || colon > at || colon + 1 == at)
        return url;
    return url.left(colon + 1) + QStringLiteral("[REDACTED]") + url.mid(at);
}

} // namespace

std::string redactUrlForLog(std::string_view url)
{
    // name=value pairs after "?" (or "&", ";"), up to the next separator or the fragment.
    static const QRegularExpression queryPair = compiled(R"(([?&;])([^=&;#?]*)=([^&;#]*))");
    const QString text = withoutUserPassword(QString::fromUtf8(url.data(), qsizetype(url.size())));
    const qsizetype queryStart = text.indexOf(u'?');
    if (queryStart < 0)
        return text.toStdString();
    QString result = text.left(queryStart);
    qsizetype position = queryStart;
    QRegularExpressionMatchIterator pairs = queryPair.globalMatch(text, queryStart);
    while (pairs.hasNext()) {
        const QRegularExpressionMatch pair = pairs.next();
        result += text.mid(position, pair.capturedStart() - position);
        const QString name = QUrl::fromPercentEncoding(pair.captured(2).toUtf8());
        if (isSecretLookingName(name.toStdString()) && !pair.captured(3).isEmpty())
            result += pair.captured(1) + pair.captured(2) + QStringLiteral("=[REDACTED]");
        else
            result += pair.captured(0);
        position = pair.capturedEnd();
    }
    result += text.mid(position);
    return result.toStdString();
}

void safeDebugPrint(std::string_view text)
{
    // debugPrint applies redactSecretsForLog with kLogLineMaxLength to every line.
    debugPrint(text);
}

} // namespace ostrevan
