#include "runtime/WebNodeTypes.h"
#include "runtime/ViewKindProps.h"

#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "theme/AppThemeTokens.h"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>

// Web views and camera previews: content that the renderer hands to a widget of its own (an
// embedded web engine page, the camera control) instead of drawing it.

namespace ostrevan {
namespace {

std::optional<double> numberMember(const Json &node, const char *key)
{
    const Json *value = nodeOrStyleMember(node, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

bool isWebScheme(const QString &scheme)
{
    const QString lower = scheme.toLower();
    return lower == u"https" || lower == u"http";
}

Json failureReply(std::string error)
{
    return Json{{"ok", false}, {"error", std::move(error)}};
}

class WebViewNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const WebViewStart start = webViewStart(members);
        if (start.kind == WebViewStart::Kind::Nothing)
            return ViewNode::emptyBox();
        ViewNode view;
        if (start.kind == WebViewStart::Kind::Blocked) {
            view.kind = "text";
            view.props = TextProps{
                .text = blockedWebViewUrlText,
                .style = {.fontSize = context.theme.bodySize, .color = context.theme.text},
                .marginTop = 4,
                .marginBottom = 4};
            return view;
        }
        view.kind = "webview";
        view.props = WebViewProps{.url = start.url,
                                  .html = start.html,
                                  .baseUrl = webViewInlineBase,
                                  .actionOrigins = start.actionOrigins(),
                                  .grantMedia = webViewGrantsMedia(members),
                                  .height = double(webViewHeight(members)),
                                  .border = dividerColor(context.theme)};
        return view;
    }
};

class CameraPreviewNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const CameraPreviewSettings settings = cameraPreviewSettings(node.members);
        ViewNode view;
        view.kind = "cameraPreview";
        view.props = CameraPreviewProps{.settings = settings,
                                        .border = dividerColor(context.theme),
                                        .surface = context.theme.surface};
        return view;
    }
};

} // namespace

std::vector<std::string> WebViewStart::actionOrigins() const
{
    std::vector<std::string> origins;
    if (!url.empty())
        origins.push_back(webOrigin(url));
    if (!html.empty())
        origins.push_back(webOrigin(webViewInlineBase));
    return origins;
}

WebViewStart webViewStart(const Json &node)
{
    WebViewStart start;
    const std::string url = trimmedText(memberTextOr(node, "url", {}));
    const std::string html = memberTextOr(node, "html", {});
    if (url.empty() && trimmedText(html).empty())
        return start;
    if (!url.empty()) {
        const QUrl parsed(QString::fromStdString(url));
        if (!parsed.isValid() || parsed.host().trimmed().isEmpty() ||
            !isWebScheme(parsed.scheme())) {
            start.kind = WebViewStart::Kind::Blocked;
            return start;
        }
        start.url = parsed.toString(QUrl::FullyEncoded).toStdString();
    }
    if (!trimmedText(html).empty())
        start.html = html;
    start.kind = WebViewStart::Kind::Load;
    return start;
}

int webViewHeight(const Json &node)
{
    return int(std::lround(std::clamp(numberMember(node, "height").value_or(300), 0.0, 4096.0)));
}

bool webViewGrantsMedia(const Json &node)
{
    return isTrueMember(node, "allowMedia") || isTrueMember(node, "allowMicrophone") ||
           isTrueMember(node, "allowCamera");
}

bool webViewAllowsNavigation(const std::string &url)
{
    if (trimmedText(url).empty())
        return false;
    return isWebScheme(QUrl(QString::fromStdString(url)).scheme());
}

std::string webOrigin(const std::string &url)
{
    const QUrl parsed(QString::fromStdString(url));
    const QString scheme = parsed.scheme().toLower();
    const QString host = parsed.host().toLower();
    if (!parsed.isValid() || scheme.isEmpty() || host.isEmpty())
        return {};
    const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
    const int port = parsed.port(defaultPort);
    QString origin = scheme + QStringLiteral("://") +
                     (host.contains(u':') ? QStringLiteral("[") + host + QStringLiteral("]") : host);
    if (port != defaultPort)
        origin += QStringLiteral(":") + QString::number(port);
    return origin.toStdString();
}

CameraPreviewSettings cameraPreviewSettings(const Json &node)
{
    CameraPreviewSettings settings;
    settings.height =
        int(std::lround(std::clamp(numberMember(node, "height").value_or(320), 280.0, 720.0)));
    settings.audio = isTrueMember(node, "audio") || isTrueMember(node, "allowMicrophone");
    if (const Json *facing = findMember(node, "facingMode"); facing && !facing->is_null())
        settings.facingMode = valueText(*facing);
    settings.autoplay = isTrueMember(node, "autoplay");
    return settings;
}

QCoro::Task<Json> answerPluginAction(std::string argumentsText, PageActionRunner run)
{
    if (argumentsText.size() > pluginActionTextLimit)
        co_return failureReply("pluginAction arguments are too large");
    std::optional<Json> arguments;
    bool tooDeep = false;
    try {
        arguments = parseJson(argumentsText);
    } catch (const JsonDepthError &) {
        tooDeep = true;
    } catch (const std::exception &) {
        // Unreadable arguments are no action map.
    }
    if (tooDeep)
        co_return failureReply("pluginAction arguments are nested too deeply");
    if (!arguments || !arguments->is_array() || arguments->empty() ||
        !arguments->front().is_object())
        co_return failureReply(pluginActionExpectsMapText);
    Json action = std::move(arguments->front());
    std::optional<std::string> error;
    try {
        auto task = run(std::move(action));
        co_await task;
    } catch (const std::exception &failure) {
        error = failureText(failure);
    }
    if (error)
        co_return failureReply(std::move(*error));
    Json done{{"ok", true}};
    co_return done;
}

QCoro::Task<> runPageAction(RuntimeRendererState &state, Json action)
{
    // A page's action runs as a button's action map does; its failure is the page's reply.
    auto run = state.actions().runAction(std::move(action));
    co_await run;
}

void registerWebNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"webview"}, std::make_shared<WebViewNodeType>());
    registry.add({"cameraPreview"}, std::make_shared<CameraPreviewNodeType>());
}

} // namespace ostrevan
