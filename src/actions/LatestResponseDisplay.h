#pragma once

#include "common/Json.h"

namespace ostrevan {

// A showMessage or showModal action marked as a display of the latest response
// (`forceLatestResponse` true, or `kind` "response", "responseBody", "response_body" in any
// case) shows the body in plugin data `lastResponseBody`: as the message, or in a read-only
// text area of the modal's content. Any other action, or no body, leaves it as it is.
Json coerceLatestResponseDisplayAction(const Json &action, const Json &pluginData);

// Plugin data `lastResponseBody` as text (a number or flag as its JSON text); "" when it is
// absent or no text.
std::string latestRuntimeResponseBody(const Json &pluginData);

} // namespace ostrevan
