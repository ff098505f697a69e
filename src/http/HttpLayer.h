#pragma once

#include "http/ReceivedResponse.h"
#include "workspace/ApiRequest.h"
#include "workspace/ApiResponse.h"
#include "workspace/HeaderMap.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <string>
#include <string_view>

// The HTTP layer of the plugin host: one validated request out, what was received back.
// The leading underscore marks operations that only the plugin host calls.
namespace ostrevan {

// The largest response body accepted; a body of exactly this size passes.
inline constexpr qsizetype kMaxResponseBodyBytes = 5'242'880;
// Header names a response may carry (a name received several times counts once). The
// workspace, plugin data and the viewer keep headers in ordered maps that find names one by
// one, so a head of tens of thousands of names would stall each of them for seconds.
inline constexpr int kMaxResponseHeaderNames = 1000;
// Redirects followed in a row; one more fails the request.
inline constexpr int kMaxRedirects = 5;

// How long an exchange may wait. The failure text names the production limit whatever these
// are, so tests can shorten them without changing what the user sees.
struct HttpLimits
{
    // For the response head after the request is sent, across the whole redirect chain.
    std::chrono::milliseconds responseHead{30'000};
    // For each next piece of the body, or its end.
    std::chrono::milliseconds bodyPiece{30'000};
    // For the whole exchange from the request to the end of the body, so a server that keeps
    // every piece within its wait still cannot hold a request open for ever.
    std::chrono::milliseconds wholeExchange{300'000};
};

// The waits of requests that name none: the production limits unless a test installed others.
const HttpLimits &httpLimits();
// Installs `replacement` (nullptr restores the production limits). The caller keeps ownership
// and must keep it alive while installed.
void setHttpLimits(const HttpLimits *replacement);

// The trimmed URL, parsed; throws Failure unless it is an absolute http or https URL with a
// host and without user information.
QUrl validatedHttpUri(std::string_view url);

// Trimmed names (an empty one drops its entry), values unchanged; a later entry with the same
// trimmed name replaces the earlier value. Throws Failure for a name that is not an HTTP token
// (a blank, ":", a line break, a non-ASCII letter) and for a value with a control character
// other than the tab (NUL, carriage return, line feed, DEL).
HeaderMap validatedHeaders(const HeaderMap &headers);

// Sends the request's method, URL, headers and body on a client of its own and collects the
// response: at most kMaxRedirects redirects, kMaxResponseBodyBytes of body, and the waits of
// `limits`. Validation failures are thrown before anything is sent. Every HTTP status is a
// response; failures of the connection and bodies that cannot be decompressed carry the
// client's own error text. A redirect to another origin drops Host and every header whose
// name looks like a credential.
QCoro::Task<ReceivedResponse> performHttpRequest(ApiRequest request, HttpLimits limits);
// The same with the limits in force (httpLimits()).
QCoro::Task<ReceivedResponse> performHttpRequest(ApiRequest request);

// The body text for the workspace and plugins: an empty body of a status of 400 or more
// becomes "Error: HTTP <status>" and the trimmed reason phrase, if any. Throws Failure when
// the body cannot be decoded.
std::string bodyForPluginResponse(const ReceivedResponse &response);

// The response as the workspace and plugins keep it: status, headers and the body text of
// bodyForPluginResponse.
ApiResponse apiResponseForPlugins(const ReceivedResponse &response);

} // namespace ostrevan
