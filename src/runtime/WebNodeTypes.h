#pragma once

#include "common/Json.h"
#include "devices/CameraPreviewSettings.h"

#include <QCoroTask>

#include <functional>
#include <string>
#include <vector>

// The decisions behind the web view and camera preview nodes, kept apart from the widgets that
// show them so that each can be checked without a web engine or a camera.

namespace ostrevan {

class RuntimeRendererState;

// Inline HTML is loaded as if it came from this address, so that relative links resolve
// against it and navigations to it are allowed. The reserved ".invalid" name never resolves,
// so a link to it cannot reach anybody's server.
inline constexpr const char *webViewInlineBase = "https://inline.ostrevan.invalid/";

inline constexpr const char *blockedWebViewUrlText = "Blocked unsafe web view URL.";

// What a web view node asks its view to load.
struct WebViewStart
{
    enum class Kind
    {
        // Neither `url` nor `html` has text: nothing is drawn.
        Nothing,
        // `url` is not an http or https address with a host: the blocking text is drawn and
        // nothing is loaded, not even `html`.
        Blocked,
        Load
    };
    Kind kind = Kind::Nothing;
    // The start request in its normal form; empty without one.
    std::string url;
    // The start content, untrimmed, loaded with the inline base; empty without one.
    std::string html;

    // The origins whose pages may run node actions: the start request's and, with inline
    // content, the inline base's.
    std::vector<std::string> actionOrigins() const;

    bool operator==(const WebViewStart &) const = default;
};

WebViewStart webViewStart(const Json &node);
// The view's height: a number in `height`, else 300; never negative, and at most 4096 so a
// wild number cannot ask for a giant surface.
int webViewHeight(const Json &node);
// Whether the page's camera and microphone requests are granted: `allowMedia`,
// `allowMicrophone` or `allowCamera` is the boolean true.
bool webViewGrantsMedia(const Json &node);
// Whether the view may go to an address: http and https (any letter case) only; an empty
// address never.
bool webViewAllowsNavigation(const std::string &url);
// The origin of an address ("https://host:port", port only when it is not the scheme's
// default), lower case; empty for an address without a scheme or host.
std::string webOrigin(const std::string &url);

// The camera preview's settings as a node gives them.
CameraPreviewSettings cameraPreviewSettings(const Json &node);

// --- The page-to-host handler "pluginAction" --------------------------------------------------

// What a page may hand over in one call: the JSON text of its argument list is refused above
// this size or when it nests deeper than jsonDepthLimit, and a page may have this many calls
// waiting at once.
inline constexpr std::size_t pluginActionTextLimit = 1024 * 1024;
inline constexpr int pluginActionCallsInFlightLimit = 16;

inline constexpr const char *pluginActionExpectsMapText = "pluginAction expects an action map";

// Runs one action map that a page sent; a failure is thrown.
using PageActionRunner = std::function<QCoro::Task<>(Json action)>;

// Answers one call: `argumentsText` is the JSON text of the page's argument list. The first
// argument must be a map; it is run, and the reply is {ok: true}, or {ok: false, error} when
// it fails or the call cannot be read.
QCoro::Task<Json> answerPluginAction(std::string argumentsText, PageActionRunner run);

// The renderer's runner for page actions.
QCoro::Task<> runPageAction(RuntimeRendererState &state, Json action);

} // namespace ostrevan
