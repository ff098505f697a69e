#pragma once

#include <string>
#include <string_view>

namespace ostrevan {

// The longest log line, in characters, before the truncation mark.
inline constexpr int kLogLineMaxLength = 1200;

// Masks API keys, bearer tokens and the JSON members "authorization", "x-api-key" and "apiKey"
// as "[REDACTED]", then cuts the text to `maxLength` characters followed by
// "... [truncated <n> chars]", n being the length of the whole masked text.
std::string redactSecretsForLog(std::string_view text, int maxLength);

// Masks what redactSecretsForLog masks, and in script or JSON source also the quoted value of any
// member or variable whose name ends in a secret-looking word (apiKey, accessToken, secret,
// password, authorization, ...), as "[REDACTED]" inside the quotes. The text is not cut.
std::string redactSecretsInSource(std::string_view text);

// Whether a header or query parameter name looks like it carries a credential: authorization,
// proxy-authorization, cookie and set-cookie, and names that contain key, token, secret,
// password, signature, session or credential (any case).
bool isSecretLookingName(std::string_view name);

// The URL with the value of every query parameter whose name looks secret, and the password of
// its user information, shown as "[REDACTED]"; the rest of the text is unchanged. Every log line
// that shows a URL shows it through this.
std::string redactUrlForLog(std::string_view url);

// The plugin host's log function: one masked line of at most kLogLineMaxLength characters
// (plus the truncation mark). debugPrint masks every line the same way.
void safeDebugPrint(std::string_view text);

} // namespace ostrevan
