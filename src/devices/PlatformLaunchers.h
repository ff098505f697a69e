#pragma once

#include "common/Json.h"

#include <QUrl>

#include <string>

namespace ostrevan {

// The launchers: a URI, a composed mail, text message or phone call handed to the operating
// system's default handler (the installed UriLauncher). A refused launch is no failure: the
// answer says `launched` false.
class PlatformLaunchers
{
public:
    Json openUri(const Json &action) const;
    Json composeEmail(const Json &action) const;
    Json composeSms(const Json &action) const;
    Json phoneDial(const Json &action) const;

    // The composed URIs, as text.
    static std::string emailUri(const Json &action);
    static std::string smsUri(const Json &action);
    static std::string phoneUri(const Json &action);

    // Whether the operating system accepted the URI; false when no launcher is installed.
    static bool launchExternalUri(const QUrl &uri);
    // {uri, launched, note}.
    static Json launchComposedUri(const std::string &uri);
};

} // namespace ostrevan
