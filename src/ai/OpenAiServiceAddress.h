#pragma once

#include "common/Json.h"

#include <QCoroTask>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

namespace ostrevan {

class PreferencesStore;

// Where the AI service lives (scheme, host and an optional path prefix; the endpoints' paths are
// fixed). The environment variable wins when it is set and not blank, then the preference read
// at start-up when it holds a text that is not blank; otherwise the service's public address.
//
// The user's key travels with every call, so an address is used only when it is https, or plain
// http to this computer (a local stand-in of the service); any other address fails the call
// before anything is sent.
class OpenAiServiceAddress
{
public:
    static constexpr const char *environmentVariable = "OSTREVAN_OPENAI_BASE_URL";
    static constexpr const char *preferenceKey = "openai_base_url";
    static constexpr const char *defaultAddress = "https://api.openai.com";

    // The address from a stored preference value (nullopt: none), the environment variable
    // considered first. Trimmed.
    static std::string resolve(const std::optional<Json> &storedPreference);
    // The address in force: resolve() of the preference that load() found.
    static std::string inForce();
    // Reads the preference from `preferences` (none: no store) and keeps it for inForce(). A
    // store that cannot be read counts as holding no preference.
    static QCoro::Task<> load(PreferencesStore *preferences);
    // Replaces what load() found (nullopt: no preference). For tests and for the settings.
    static void setStoredPreference(std::optional<Json> storedPreference);

    // The URL of `path` ("/v1/responses") under `address`. Throws Failure when the address is
    // not an absolute URL, carries user information, or is neither https nor http to a loopback
    // host.
    static QUrl endpoint(std::string_view address, std::string_view path);
};

} // namespace ostrevan
