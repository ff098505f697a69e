#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

namespace ostrevan {

// The character sets that request and response bodies may declare.
enum class Charset { Utf8, Latin1, UsAscii };

// The character set of an IANA name or registered alias, compared without regard to case;
// nullopt for any other name.
std::optional<Charset> charsetByName(std::string_view name);
// The preferred IANA name, for messages.
const char *charsetName(Charset charset);

// Encodes UTF-8 text; throws Failure when a character has no code in `charset`.
QByteArray encodeText(std::string_view text, Charset charset);
// Decodes strictly into UTF-8 text: bytes that are not valid UTF-8 in a UTF-8 body, or above
// 127 in a US-ASCII body, throw Failure. Latin-1 decodes any bytes.
std::string decodeText(const QByteArray &bytes, Charset charset);

} // namespace ostrevan
