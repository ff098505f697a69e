#include "runtime/widgets/WebViewWidgets.h"

#include "devices/widgets/OstrevanCameraPreview.h"

#include "common/DebugLog.h"
#include "common/ProgramModules.h"
#include "common/UnwaitedTask.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

// The widget side of web views and camera previews.

namespace ostrevan {

namespace {

constexpr int frameRadius = 8;
constexpr const char *webEngineModuleName = "libostrevan_webengine.so";

// The web engine module's entry, loaded once, with the first web view. Null make, and why, when
// it cannot be loaded.
struct WebEngineModule
{
    MakeWebEnginePage make = nullptr;
    QString failure;
};

const WebEngineModule &webEngineModule()
{
    static const WebEngineModule module = [] {
        const ProgramModuleEntry loaded = loadProgramModule(
            webEngineModuleName, OSTREVAN_WEBENGINE_MODULE_BUILD_PATH, "ostrevanMakeWebEnginePage");
        return WebEngineModule{reinterpret_cast<MakeWebEnginePage>(loaded.entry),
                               QString::fromStdString(loaded.failure)};
    }();
    return module;
}

} // namespace

bool PluginActionHost::allowsNavigation(const QUrl &url) const
{
    return webViewAllowsNavigation(url.toString(QUrl::FullyEncoded).toStdString());
}

bool PluginActionHost::isActionOrigin(const QUrl &url) const
{
    const std::string origin = webOrigin(url.toString(QUrl::FullyEncoded).toStdString());
    return !origin.empty() &&
           std::find(actionOrigins.begin(), actionOrigins.end(), origin) != actionOrigins.end();
}

bool PluginActionHost::grantsMedia(const QUrl &origin) const
{
    // Camera and microphone requests of the start origins, while the node allows media.
    return grantMedia && isActionOrigin(origin);
}

void PluginActionHost::log(const QString &line) const
{
    debugPrint(line.toStdString());
}

void PluginActionHost::pluginAction(const QString &id, const QString &argumentsText,
                                    const QUrl &pageUrl, Reply reply)
{
    // An id is the page's own short text; anything else cannot be answered sensibly.
    if (id.size() > 64)
        return;
    const auto refuse = [&](const char *error) {
        reply(id, QString::fromStdString(dumpJson(Json{{"ok", false}, {"error", error}})));
    };
    if (!isActionOrigin(pageUrl)) {
        debugPrint("WEBVIEW pluginAction refused for " + pageUrl.toString().toStdString());
        refuse("pluginAction is not allowed for this page");
        return;
    }
    if (callsInFlight >= pluginActionCallsInFlightLimit) {
        refuse("Too many pluginAction calls in progress");
        return;
    }
    ++callsInFlight;
    logUnwaited(answer(id, argumentsText.toStdString(), std::move(reply)), "Web view page action");
}

QCoro::Task<> PluginActionHost::answer(QString id, std::string argumentsText, Reply reply)
{
    QPointer<PluginActionHost> self(this);
    auto task = answerPluginAction(std::move(argumentsText), runner);
    const Json answered = co_await task;
    if (!self)
        co_return;
    --callsInFlight;
    reply(id, QString::fromStdString(dumpJson(answered)));
}

OstrevanWebView::OstrevanWebView(RuntimeRendererState &state, QWidget *parent)
    : QWidget(parent),
      host([&state](Json action) { return runPageAction(state, std::move(action)); })
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    const WebEngineModule &module = webEngineModule();
    if (module.make) {
        engine.reset(module.make(this, host));
        layout->addWidget(engine->widget());
    } else {
        auto *notice = new QLabel(tr("Web views are unavailable: %1").arg(module.failure), this);
        notice->setWordWrap(true);
        notice->setAlignment(Qt::AlignCenter);
        layout->addWidget(notice);
    }
}

// The page goes before the delegate it asks.
OstrevanWebView::~OstrevanWebView() = default;

QWebEngineView *OstrevanWebView::view() const
{
    return engine ? engine->view() : nullptr;
}

QWebEnginePage *OstrevanWebView::page() const
{
    return engine ? engine->page() : nullptr;
}

void OstrevanWebView::apply(const WebViewProps &props)
{
    setFixedHeight(px(props.height));
    border = qColor(props.border).value_or(QColor(0, 0, 0, 40));
    host.setGrantMedia(props.grantMedia);
    host.setActionOrigins(props.actionOrigins);
    const bool changed =
        loadCount == 0 || props.url != url || props.html != html || props.baseUrl != baseUrl;
    url = props.url;
    html = props.html;
    baseUrl = props.baseUrl;
    if (changed)
        load();
    update();
}

void OstrevanWebView::load()
{
    ++loadCount;
    if (!engine)
        return;
    // Inline content wins over the start request when a node has both.
    if (!html.empty())
        engine->setContent(QByteArray::fromStdString(html), QUrl(QString::fromStdString(baseUrl)));
    else if (!url.empty())
        engine->load(QUrl(QString::fromStdString(url)));
}

void OstrevanWebView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), frameRadius,
                            frameRadius);
}

void OstrevanWebView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!engine)
        return;
    // The page is clipped to the rounded corners of its box.
    QWidget *view = engine->widget();
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(view->size())), frameRadius - 1,
                        frameRadius - 1);
    view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

namespace {

// The preview is made with the settings of its first render, so that it starts as they say;
// later renders change the settings of the same preview.
class CameraPreviewWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &) const override
    {
        const auto &props = propsOf<CameraPreviewProps>(view);
        auto *widget = new OstrevanCameraPreview(props.settings);
        show(widget, props);
        return widget;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        const auto &props = propsOf<CameraPreviewProps>(view);
        auto *preview = static_cast<OstrevanCameraPreview *>(widget);
        preview->updateSettings(props.settings);
        show(preview, props);
    }

private:
    static void show(OstrevanCameraPreview *preview, const CameraPreviewProps &props)
    {
        preview->setFixedHeight(props.settings.height);
        preview->setColors(qColor(props.border).value_or(QColor(255, 255, 255, 60)),
                           qColor(props.surface).value_or(QColor(30, 30, 30)));
    }
};

} // namespace

void registerWebWidgets(ViewWidgetRegistry &registry)
{
    registry.add("webview", std::make_shared<TypedWidgets<WebViewProps, OstrevanWebView>>());
    registry.add("cameraPreview", std::make_shared<CameraPreviewWidgets>());
}

} // namespace ostrevan
