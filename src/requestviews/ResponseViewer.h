#pragma once

#include "runtime/ViewNode.h"
#include "workspace/ApiResponse.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevan {

class NodeTypeRegistry;
class RuntimeRendererState;
struct NodeBuildContext;

// The response viewer of one renderer: the card that shows the workspace's last response
// (status, body, headers), a loading bar while a send runs and a button that opens the whole
// response as JSON. Every piece of the card is a UI target of its own, and every build, also one
// that draws nothing because the viewer is hidden, registers the response pseudo-targets.
//
// What outlives a build is the response of the last build (the one the JSON button shows) and
// the live response at that build, whose change drops the overrides of the viewer's targets.
class ResponseViewer
{
public:
    explicit ResponseViewer(RuntimeRendererState &state);

    // The view of a `responseViewer` node; the node's own keys are not read.
    ViewNode responseViewer(NodeBuildContext &context);
    // A build of a viewer that draws nothing: the steps before the card.
    void buildHidden();

    // The JSON text of the live response ({statusCode, headers, body}) at the last build; empty
    // before the first.
    std::string lastResponseSignature() const;
    // Removes the overrides of "responseViewer" and of every "response." target when the live
    // response differs from the one of the last build (the first build counts as a change).
    void clearResponseOverridesIfResponseChanged();
    // The response the viewer shows: the live one, unless it has neither a status code nor a
    // body and plugin data `lastResponse` holds a readable response.
    ApiResponse shownResponse() const;
    // The same, without copying the live response when it is the one shown: `live` is the live
    // response of this build.
    std::shared_ptr<const ApiResponse>
    shownResponse(std::shared_ptr<const ApiResponse> live) const;

    // The text of the Response JSON dialog for the response of the last build.
    std::string responseJsonText() const;
    // The body text of the response of the last build ("-" for an empty body), which the body
    // piece shows unless its value is overridden; valid until the next build.
    std::string_view shownBodyText() const;
    // The same text, shared with the response it belongs to: whoever holds it keeps it alive.
    std::shared_ptr<const std::string> shownBody() const;

private:
    // Steps 1 to 4 of a build: overrides, the shown response, the pseudo-targets (those of the
    // card's own pieces only placed when `cardDrawn`).
    const ApiResponse &prepareBuild(bool cardDrawn);

    // Adds the raw body and the shown body text to the node of the card or of the body piece
    // where no override set them, in the memory of the last build's record.
    void fillBodyMembers(const std::string &targetId, Json &effective,
                          const ApiResponse &response);

    RuntimeRendererState &state;
    // The response last read from plugin data `lastResponse`, with the members it was read
    // from (the body is compared with the response's own): while the entry stays the same it
    // is not read, and its body not copied, again on every build.
    struct StoredFallback
    {
        std::optional<Json> statusCode;
        std::optional<Json> headers;
        std::shared_ptr<const ApiResponse> response;
    };
    mutable StoredFallback storedFallback;
    // The live response at the last build; none before the first.
    std::shared_ptr<ApiResponse> lastLive;
    bool liveChanged = false;
    std::shared_ptr<const ApiResponse> lastShown;
    // A digest of the shown response, and a number that changes with it.
    std::uint64_t shownDigest = 0;
    std::uint64_t shownRevision = 0;
};

// The texts the viewer shows for a response.
std::string responseStatusText(const ApiResponse &response); // "-" without a status code
std::string responseBodyText(const ApiResponse &response);   // "-" for an empty body
// "name: value" per header, in order, joined by line breaks; empty without headers.
std::string responseHeadersText(const ApiResponse &response);
// {status, headers, body} indented by two spaces: the body parsed as JSON, its text when it is
// not JSON, null when it is blank.
std::string prettyResponseJson(const ApiResponse &response);

// The responseViewer node: the card of `viewer`.
void registerResponseViewerNodeTypes(NodeTypeRegistry &registry, ResponseViewer &viewer);

} // namespace ostrevan
