#include "http/ReceivedResponse.h"

#include "http/Charset.h"
#include "http/MediaType.h"

namespace ostrevan {

std::string ReceivedResponse::bodyText() const
{
    Charset charset = Charset::Latin1;
    if (const std::string *contentType = headers.find("content-type")) {
        const MediaType mediaType = MediaType::parse(*contentType);
        const std::string *named = mediaType.parameter("charset");
        if (!named && mediaType.mimeType() == "application/json")
            charset = Charset::Utf8;
        else if (named)
            charset = charsetByName(*named).value_or(Charset::Latin1);
    }
    // Without a Content-Type the body is application/octet-stream, which decodes as Latin-1.
    return decodeText(bodyBytes, charset);
}

} // namespace ostrevan
