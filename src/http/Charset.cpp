#include "http/Charset.h"

#include "common/Failure.h"
#include "common/Text.h"

#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace ostrevan {
namespace {

bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; });
}

} // namespace

std::optional<Charset> charsetByName(std::string_view name)
{
    // The IANA character set registry's names and aliases of the three supported sets.
    static const std::array<std::pair<const char *, Charset>, 21> names = {{
        {"utf-8", Charset::Utf8},
        {"csutf8", Charset::Utf8},
        {"iso-8859-1", Charset::Latin1},
        {"iso_8859-1:1987", Charset::Latin1},
        {"iso-ir-100", Charset::Latin1},
        {"iso_8859-1", Charset::Latin1},
        {"latin1", Charset::Latin1},
        {"l1", Charset::Latin1},
        {"ibm819", Charset::Latin1},
        {"cp819", Charset::Latin1},
        {"csisolatin1", Charset::Latin1},
        {"us-ascii", Charset::UsAscii},
        {"ansi_x3.4-1968", Charset::UsAscii},
        {"iso-ir-6", Charset::UsAscii},
        {"ansi_x3.4-1986", Charset::UsAscii},
        {"iso_646.irv:1991", Charset::UsAscii},
        {"iso646-us", Charset::UsAscii},
        {"us", Charset::UsAscii},
        {"ibm367", Charset::UsAscii},
        {"cp367", Charset::UsAscii},
        {"csascii", Charset::UsAscii},
    }};
    const std::string lower = lowerAscii(name);
    for (const auto &[known, charset] : names) {
        if (lower == known)
            return charset;
    }
    return std::nullopt;
}

const char *charsetName(Charset charset)
{
    switch (charset) {
    case Charset::Utf8:
        return "UTF-8";
    case Charset::Latin1:
        return "ISO-8859-1";
    case Charset::UsAscii:
        return "US-ASCII";
    }
    return "UTF-8";
}

QByteArray encodeText(std::string_view text, Charset charset)
{
    const QByteArray utf8(text.data(), qsizetype(text.size()));
    if (charset == Charset::Utf8)
        return utf8;
    const QString decoded = QString::fromUtf8(utf8);
    const char16_t limit = charset == Charset::Latin1 ? 0xFF : 0x7F;
    for (const QChar c : decoded) {
        if (c.unicode() > limit) {
            throw Failure(std::string("Request body cannot be encoded as ") + charsetName(charset) +
                          ".");
        }
    }
    return decoded.toLatin1();
}

std::string decodeText(const QByteArray &bytes, Charset charset)
{
    switch (charset) {
    case Charset::Utf8:
        if (!QByteArrayView(bytes).isValidUtf8())
            throw Failure("Response body is not valid UTF-8.");
        return bytes.toStdString();
    case Charset::UsAscii:
        if (!isAscii(bytes))
            throw Failure("Response body is not valid US-ASCII.");
        return bytes.toStdString();
    case Charset::Latin1:
        break;
    }
    return QString::fromLatin1(bytes).toStdString();
}

} // namespace ostrevan
