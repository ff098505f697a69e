#include "requestviews/ResponseViewer.h"
#include "requestviews/ResponseViewProps.h"
#include "runtime/ViewKindProps.h"

#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/BaseNodeSignatures.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/UiTargetRegistration.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

namespace ostrevan {

std::string responseStatusText(const ApiResponse &response)
{
    return response.statusCode ? std::to_string(*response.statusCode) : std::string("-");
}

std::string responseBodyText(const ApiResponse &response)
{
    return response.body.empty() ? std::string("-") : response.body.str();
}

std::string responseHeadersText(const ApiResponse &response)
{
    std::string text;
    for (const auto &[name, value] : response.headers) {
        if (!text.empty())
            text += '\n';
        text += name + ": " + value;
    }
    return text;
}

namespace {

constexpr int responseJsonIndent = 2;
// Indentation costs every line its depth: a short body of deeply nested lists would take
// gigabytes once indented. A body whose indented text would pass this is shown as its text.
constexpr std::size_t responseJsonBodyLimit = 32 * 1024 * 1024;

} // namespace

std::string prettyResponseJson(const ApiResponse &response)
{
    Json shown = Json::object();
    shown["status"] = response.statusCode ? Json(*response.statusCode) : Json();
    Json headers = Json::object();
    for (const auto &[name, value] : response.headers)
        headers[name] = value;
    shown["headers"] = std::move(headers);
    shown["body"] = Json();
    if (!trimmedText(response.body).empty()) {
        // A body nested too deeply to read safely is shown as its text, like any other non-JSON.
        std::optional<Json> parsed = tryParseJson(response.body);
        const bool fits =
            parsed && indentedJsonTextLength(*parsed, responseJsonIndent, responseJsonBodyLimit) <=
                          responseJsonBodyLimit;
        shown["body"] = fits ? std::move(*parsed) : Json(response.body);
    }
    return dumpJson(shown, responseJsonIndent);
}

namespace {

bool sameResponse(const ApiResponse &a, const ApiResponse &b)
{
    return a.statusCode == b.statusCode && a.headers == b.headers && a.body == b.body;
}

Json headerMap(const ApiResponse &response)
{
    Json headers = Json::object();
    for (const auto &[name, value] : response.headers)
        headers[name] = value;
    return headers;
}

ViewNode text(std::string shown, const TextStyle &style, bool selectable)
{
    ViewNode view;
    view.kind = "text";
    view.props = TextProps{.text = std::move(shown), .style = style, .selectable = selectable};
    return view;
}

ViewNode gap(double height)
{
    ViewNode view;
    view.kind = "spacer";
    view.props = SpacerProps{.height = height};
    return view;
}

// A bordered box of two rows: the labels in bold, centred, over the two values; the right
// column is four times as wide as the left.
ViewNode responseTable(const std::string &leftLabel, const std::string &rightLabel,
                       ViewNode leftValue, ViewNode rightValue, const AppThemeTokens &theme)
{
    ViewNode table;
    table.kind = "responseTable";
    table.props = ResponseTableProps{.leftLabel = leftLabel,
                                     .rightLabel = rightLabel,
                                     .border = dividerColor(theme)};
    table.children.push_back(std::move(leftValue));
    table.children.push_back(std::move(rightValue));
    return table;
}

// Monospace, selectable text that scrolls; `horizontal` scrolls long lines sideways instead of
// wrapping them.
ViewNode responseText(std::string shown, int maxHeight, bool horizontal,
                      const AppThemeTokens &theme)
{
    ViewNode view;
    view.kind = horizontal ? "responseBodyText" : "responseWrappedText";
    view.props = ResponseTextProps{
        .text = std::move(shown), .maxHeight = double(maxHeight), .color = theme.text};
    return view;
}

// A failed send leaves a response without status whose body is "Error: " and the failure's text.
bool isFailedSend(const ApiResponse &response)
{
    return !response.statusCode && response.headers.empty() &&
           response.body.rfind("Error: ", 0) == 0;
}

// The colour failures are drawn in: a red that reads on light and on dark surfaces.
AppThemeTokens::Color failureColor(const AppThemeTokens &theme)
{
    return {theme.surface.luminance() < 0.2 ? 0xFFF2B8B5u : 0xFFB3261Eu};
}

} // namespace

ResponseViewer::ResponseViewer(RuntimeRendererState &state) : state(state) {}

std::string ResponseViewer::lastResponseSignature() const
{
    return lastLive ? dumpJson(lastLive->toJson()) : std::string();
}

void ResponseViewer::clearResponseOverridesIfResponseChanged()
{
    // Comparing the fields says what comparing the JSON texts would, without writing a
    // multi-megabyte body out as JSON on every build.
    const ApiResponse &live = state.appState.response;
    if (lastLive && sameResponse(*lastLive, live)) {
        // The same text in a block of its own (the same response again): the view takes the
        // workspace's block rather than hold a second one (what was shown stays as it is until
        // the next build shows this).
        if (!lastLive->body.sameBlockAs(live.body))
            lastLive = std::make_shared<ApiResponse>(live);
        return;
    }
    // The copy shares the body with the workspace's response.
    lastLive = std::make_shared<ApiResponse>(live);
    liveChanged = true;
    state.runtimeUi().clearNodeOverridesWhere([](const std::string &targetId) {
        return targetId == "responseViewer" || targetId.rfind("response.", 0) == 0;
    });
}

std::string_view ResponseViewer::shownBodyText() const
{
    if (!lastShown || lastShown->body.empty())
        return "-";
    return lastShown->body;
}

std::shared_ptr<const std::string> ResponseViewer::shownBody() const
{
    if (!lastShown || lastShown->body.empty())
        return std::make_shared<const std::string>("-");
    return lastShown->body.shared();
}

ApiResponse ResponseViewer::shownResponse() const
{
    return *shownResponse(std::make_shared<const ApiResponse>(state.appState.response));
}

std::shared_ptr<const ApiResponse>
ResponseViewer::shownResponse(std::shared_ptr<const ApiResponse> live) const
{
    if (live->statusCode || !live->body.empty()) {
        storedFallback = {};
        return live;
    }
    const Json *stored = findMember(state.appState.pluginData, pluginDataKey::lastResponse);
    if (!stored || !stored->is_object()) {
        storedFallback = {};
        return live;
    }
    const auto member = [stored](const char *key) -> std::optional<Json> {
        if (const Json *value = findMember(*stored, key))
            return *value;
        return std::nullopt;
    };
    std::optional<Json> statusCode = member("statusCode");
    std::optional<Json> headers = member("headers");
    const Json *body = findMember(*stored, "body");
    if (storedFallback.response && body && body->is_string() &&
        statusCode == storedFallback.statusCode && headers == storedFallback.headers &&
        body->get_ref<const std::string &>() == storedFallback.response->body)
        return storedFallback.response;
    // Plugins may write this entry too: one that does not read as a response leaves the live
    // response on show instead of breaking the view.
    try {
        auto response = std::make_shared<const ApiResponse>(ApiResponse::fromJson(*stored));
        storedFallback = {std::move(statusCode), std::move(headers), response};
        return response;
    } catch (const std::exception &) {
        storedFallback = {};
        return live;
    }
}

std::string ResponseViewer::responseJsonText() const
{
    return prettyResponseJson(lastShown ? *lastShown : ApiResponse());
}

const ApiResponse &ResponseViewer::prepareBuild(bool cardDrawn)
{
    clearResponseOverridesIfResponseChanged();
    std::shared_ptr<const ApiResponse> shown = shownResponse(lastLive);
    // The digest stands for the body in the records' inputs: a build with the same response
    // neither copies the body nor reads it again.
    if (shown != lastShown || liveChanged) {
        std::uint64_t digest = jsonDigest(shown->statusCode ? Json(*shown->statusCode) : Json());
        for (const auto &[name, value] : shown->headers) {
            mixTextDigest(digest, name);
            mixTextDigest(digest, value);
        }
        mixTextDigest(digest, shown->body);
        if (digest != shownDigest)
            ++shownRevision;
        shownDigest = digest;
    }
    liveChanged = false;
    lastShown = std::move(shown);
    // The card's records replace the targets it draws; making theirs first would copy the
    // body twice more for nothing.
    state.targetRegistration().registerResponsePseudoTargets(
        *lastShown, cardDrawn ? UiTargetRegistration::ResponseTargets::PlacesOfDrawnPieces
                              : UiTargetRegistration::ResponseTargets::All);
    return *lastShown;
}

void ResponseViewer::fillBodyMembers(const std::string &targetId, Json &effective,
                                      const ApiResponse &response)
{
    UiTargetRegistration &registration = state.targetRegistration();
    const auto fill = [&](const char *key, const SharedText &text) {
        if (findMember(effective, key))
            return;
        effective[key] = registration.recordText(targetId, key, text);
    };
    fill("body", response.body);
    fill("value", response.body.empty() ? SharedText("-") : response.body);
}

void ResponseViewer::buildHidden()
{
    prepareBuild(false);
}

ViewNode ResponseViewer::responseViewer(NodeBuildContext &context)
{
    prepareBuild(true);
    // Held here: a nested build could replace the member before this one is done.
    const std::shared_ptr<const ApiResponse> shown = lastShown;
    const ApiResponse &response = *shown;
    NodePipeline &pipeline = context.pipeline;
    const AppThemeTokens &theme = context.theme;
    const bool loading = state.appState.loading;

    Json card = Json::object();
    card.get_ref<Json::object_t &>().reserve(16);
    card["id"] = "responseViewer";
    card["targetId"] = "responseViewer";
    card["type"] = "responseViewer";
    card["label"] = "Response";
    card["statusCode"] = response.statusCode ? Json(*response.statusCode) : Json();
    card["headers"] = headerMap(response);
    // The body (raw, and as shown) reaches the card's and the body piece's records only.
    const NodePipeline::DeferredMembers withBody{shownDigest, [&](const std::string &targetId,
                                                                  Json &effective) {
        fillBodyMembers(targetId, effective, response);
    }};

    ViewNode drawn = pipeline.inspectableNativeNode(std::move(card), [&](const Json &effective) {
        ViewNode view;
        view.kind = "responseCard";
        view.props = ResponseCardProps{
            .background = theme.surface,
            .radius = radius(Json::object(), "cardRadius", context.rootLayout)};

        if (loading) {
            Json bar = Json{{"id", "response.loading"},
                            {"targetId", "response.loading"},
                            {"type", "responseLoading"},
                            {"label", "Response Loading"},
                            {"value", true}};
            view.children.push_back(
                pipeline.inspectableNativeNode(std::move(bar), [](const Json &) {
                    ViewNode progress;
                    progress.kind = "responseLoading";
                    return progress;
                }));
        }

        const std::string titleText = textOr(effective, "label", "Response");
        Json title = Json{{"id", "response.title"},
                          {"targetId", "response.title"},
                          {"type", "text"},
                          {"text", titleText},
                          {"value", titleText}};
        Json button = Json{{"id", "response.jsonButton"},
                           {"targetId", "response.jsonButton"},
                           {"type", "button"},
                           {"text", "JSON"},
                           {"label", "Response JSON"},
                           {"value", "JSON"}};
        ViewNode heading;
        heading.kind = "row";
        heading.props = RowProps{.align = RowProps::Align::Center};
        ViewNode titleView =
            pipeline.inspectableNativeNode(std::move(title), [&](const Json &node) {
                TextStyle bold = textStyle(Json::object(), theme);
                bold.weight = 700;
                return text(textOr(node, "text", "Response"), bold, false);
            });
        titleView.slot.fit = ViewSlot::Fit::Expanded;
        titleView.slot.flex = 1;
        heading.children.push_back(std::move(titleView));
        heading.children.push_back(
            pipeline.inspectableNativeNode(std::move(button), [&](const Json &node) {
                ViewNode jsonButton;
                jsonButton.kind = "responseJsonButton";
                jsonButton.props = ResponseJsonButtonProps{.text = textOr(node, "text", "JSON"),
                                                           .color = theme.primary};
                return jsonButton;
            }));
        view.children.push_back(std::move(heading));
        view.children.push_back(gap(8));

        TextStyle cellStyle = textStyle(Json::object(), theme);
        cellStyle.fontSize = 13;
        Json status =
            Json{{"id", "response.statusCode"},
                 {"targetId", "response.statusCode"},
                 {"type", "responseStatus"},
                 {"label", "Status"},
                 {"value", responseStatusText(response)},
                 {"statusCode", response.statusCode ? Json(*response.statusCode) : Json()}};
        // A send that failed before any status arrived reads as an error, not as a body.
        const bool failed = isFailedSend(response);
        TextStyle failureStyle = cellStyle;
        failureStyle.color = failureColor(theme);
        failureStyle.weight = 700;
        ViewNode statusView =
            pipeline.inspectableNativeNode(std::move(status), [&](const Json &node) {
                std::string shownStatus = textOr(node, "value", "-");
                if (failed && shownStatus == "-")
                    return text("Error", failureStyle, false);
                return text(std::move(shownStatus), cellStyle, false);
            });
        Json body = Json{{"id", "response.body"},
                         {"targetId", "response.body"},
                         {"type", "responseBody"},
                         {"label", "Response Body"}};
        ViewNode bodyView = pipeline.inspectableNativeNode(
            std::move(body),
            [&](const Json &node) {
                // Without an override of its value the piece shows the body itself, which the
                // widget reads from here (shownBody) instead of from a copy.
                if (findMember(node, "value"))
                    return responseText(textOr(node, "value", "-"), 190, true, theme);
                ViewNode view = responseText(std::string(), 190, true, theme);
                auto &props = *view.props.find<ResponseTextProps>();
                props.shownBody = shownRevision;
                if (failed)
                    props.color = failureColor(theme);
                return view;
            },
            withBody);
        ViewNode statusAndBody =
            responseTable("Status", "Body", std::move(statusView), std::move(bodyView), theme);
        // The status and body table takes the height the card has left.
        statusAndBody.slot.fit = ViewSlot::Fit::Expanded;
        statusAndBody.slot.flex = 1;
        view.children.push_back(std::move(statusAndBody));
        view.children.push_back(gap(8));

        Json headers =
            Json{{"id", "response.headers"},       {"targetId", "response.headers"},
                 {"type", "responseHeaders"},      {"label", "Response Headers"},
                 {"headers", headerMap(response)}, {"value", responseHeadersText(response)}};
        const std::string headerCount =
            response.headers.empty() ? std::string("-") : std::to_string(response.headers.size());
        view.children.push_back(
            pipeline.inspectableNativeNode(std::move(headers), [&](const Json &node) {
                std::string shownHeaders = textOr(node, "value", "");
                if (shownHeaders.empty())
                    shownHeaders = "-";
                return responseTable("Headers", "Value", text(headerCount, cellStyle, false),
                                     responseText(std::move(shownHeaders), 70, false, theme),
                                     theme);
            }));
        return view;
    }, withBody);
    // A hidden card or body piece leaves its target to the response's own record.
    state.targetRegistration().registerUndrawnResponsePseudoTargets(response);
    return drawn;
}

} // namespace ostrevan
