#pragma once

#include "workspace/HeaderMap.h"

#include <QByteArray>

#include <string>

namespace ostrevan {

// What one HTTP request received: the final response after any redirects.
class ReceivedResponse
{
public:
    // The body decoded by the character set that the response declares: UTF-8 for
    // application/json without a charset, else a known charset parameter, else Latin-1.
    // Throws Failure for bytes the character set does not allow and for a Content-Type that is
    // not a media type.
    std::string bodyText() const;

    int statusCode = 0;
    // As received; may be empty.
    std::string reasonPhrase;
    // Lower-case names; a header received several times holds its values joined by ",".
    HeaderMap headers;
    // The whole body, at most the body cap; empty for HEAD.
    QByteArray bodyBytes;
};

} // namespace ostrevan
