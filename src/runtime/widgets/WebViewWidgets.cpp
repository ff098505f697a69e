#include "runtime/widgets/WebViewWidgets.h"

#include "devices/widgets/OstrevanCameraPreview.h"

#include "common/DebugLog.h"
#include "common/UnwaitedTask.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>

// The widget side of web views and camera previews.

namespace ostrevan {

// The page of one web view: navigations only to http and https addresses, plus the load of the
// view's own inline content (a data address that only the host starts).
class WebViewPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

    void setContentExpected() { contentExpected = true; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (contentExpected && isMainFrame && type == NavigationTypeTyped &&
            url.scheme() == u"data") {
            contentExpected = false;
            return true;
        }
        return webViewAllowsNavigation(url.toString(QUrl::FullyEncoded).toStdString());
    }

private:
    bool contentExpected = false;
};

namespace {

constexpr int frameRadius = 8;

// Page script sees window.pluginAction in the main frame only. It hands the call to the bridge
// below as a DOM event: the web channel itself lives in an isolated world that page script
// cannot reach, and each frame has its own document, so a frame's script cannot reach the main
// frame's bridge unless it has the page's own origin.
const char *pageShim = R"JS((function () {
  if (window.top !== window) return;
  // Ids unique to this document: a reply to a call of an earlier page of the view never
  // answers a call of this one.
  var prefix = Math.random().toString(36).slice(2) + Date.now().toString(36) + '-';
  var next = 0, pending = {};
  document.addEventListener('ostrevan-plugin-action-reply', function (event) {
    var answer = JSON.parse(event.detail);
    var resolve = pending[answer.id];
    delete pending[answer.id];
    if (resolve) resolve(JSON.parse(answer.reply));
  });
  window.pluginAction = function () {
    var args = Array.prototype.slice.call(arguments);
    return new Promise(function (resolve) {
      var text;
      try { text = JSON.stringify(args); } catch (error) { text = null; }
      if (typeof text !== 'string') {
        resolve({ok: false, error: 'pluginAction expects an action map'});
        return;
      }
      var id = prefix + (++next);
      pending[id] = resolve;
      document.dispatchEvent(new CustomEvent('ostrevan-plugin-action',
          {detail: JSON.stringify({id: id, args: text})}));
    });
  };
})();)JS";

const char *bridgeScript = R"JS(
(function () {
  if (window.top !== window || typeof qt === 'undefined') return;
  var host = null, waiting = [];
  document.addEventListener('ostrevan-plugin-action', function (event) {
    var call = JSON.parse(event.detail);
    if (host) host.call(call.id, call.args); else waiting.push(call);
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.ostrevanHost;
    host.reply.connect(function (id, reply) {
      document.dispatchEvent(new CustomEvent('ostrevan-plugin-action-reply',
          {detail: JSON.stringify({id: id, reply: reply})}));
    });
    waiting.splice(0).forEach(function (call) { host.call(call.id, call.args); });
  });
})();)JS";

QString webChannelLibrary()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        debugPrint("WEBVIEW web channel script is missing: pluginAction is unavailable");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QWebEngineScript pageScript(const QString &name, const QString &source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setWorldId(world);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(false);
    return script;
}

bool isMediaFeature(QWebEnginePage::Feature feature)
{
    return feature == QWebEnginePage::MediaAudioCapture ||
           feature == QWebEnginePage::MediaVideoCapture ||
           feature == QWebEnginePage::MediaAudioVideoCapture;
}

bool originAllowed(const QUrl &url, const std::vector<std::string> &origins)
{
    const std::string origin = webOrigin(url.toString(QUrl::FullyEncoded).toStdString());
    return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

std::vector<std::string> textList(const Json &props, const char *key)
{
    std::vector<std::string> list;
    if (const Json *value = findMember(props, key); value && value->is_array())
        for (const Json &item : *value)
            if (item.is_string())
                list.push_back(item.get<std::string>());
    return list;
}

} // namespace

PluginActionHost::PluginActionHost(QWebEnginePage *page, PageActionRunner runner,
                                   QObject *parent)
    : QObject(parent), page(page), runner(std::move(runner))
{}

void PluginActionHost::call(const QString &id, const QString &argumentsText)
{
    // An id is the page's own short text; anything else cannot be answered sensibly.
    if (id.size() > 64)
        return;
    if (!page || !originAllowed(page->url(), actionOrigins)) {
        debugPrint("WEBVIEW pluginAction refused for " +
                   (page ? page->url().toString().toStdString() : std::string("a closed page")));
        sendReply(id, Json{{"ok", false}, {"error", "pluginAction is not allowed for this page"}});
        return;
    }
    if (callsInFlight >= pluginActionCallsInFlightLimit) {
        sendReply(id, Json{{"ok", false}, {"error", "Too many pluginAction calls in progress"}});
        return;
    }
    ++callsInFlight;
    logUnwaited(answer(id, argumentsText.toStdString()), "Web view page action");
}

QCoro::Task<> PluginActionHost::answer(QString id, std::string argumentsText)
{
    QPointer<PluginActionHost> self(this);
    auto task = answerPluginAction(std::move(argumentsText), runner);
    const Json reply = co_await task;
    if (!self)
        co_return;
    --callsInFlight;
    sendReply(id, reply);
}

void PluginActionHost::sendReply(const QString &id, const Json &reply)
{
    Q_EMIT this->reply(id, QString::fromStdString(dumpJson(reply)));
}

OstrevanWebView::OstrevanWebView(RuntimeRendererState &state, QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    view_ = new QWebEngineView(this);
    page_ = new WebViewPage(view_);
    view_->setPage(page_);
    layout->addWidget(view_);

    host = new PluginActionHost(
        page_, [&state](Json action) { return runPageAction(state, std::move(action)); }, this);
    channel = new QWebChannel(page_);
    channel->registerObject(QStringLiteral("ostrevanHost"), host);
    page_->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    page_->scripts().insert(pageScript(QStringLiteral("ostrevan-plugin-action"),
                                       QString::fromUtf8(pageShim),
                                       QWebEngineScript::MainWorld));
    page_->scripts().insert(pageScript(QStringLiteral("ostrevan-plugin-action-bridge"),
                                       webChannelLibrary() + QString::fromUtf8(bridgeScript),
                                       QWebEngineScript::ApplicationWorld));

    // Camera and microphone requests of the start origins are granted while the node allows
    // media; everything else the page asks for is refused, so no request hangs unanswered.
    connect(page_, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                const bool grant =
                    grantMedia && isMediaFeature(feature) && originAllowed(origin, actionOrigins);
                page_->setFeaturePermission(origin, feature,
                                            grant ? QWebEnginePage::PermissionGrantedByUser
                                                  : QWebEnginePage::PermissionDeniedByUser);
            });
}

QWebEnginePage *OstrevanWebView::page() const
{
    return page_;
}

void OstrevanWebView::showProps(const Json &props)
{
    setFixedHeight(px(props, "height", 300));
    border = colorProp(props, "border").value_or(QColor(0, 0, 0, 40));
    grantMedia = lenientFlag(props, "grantMedia");
    actionOrigins = textList(props, "actionOrigins");
    host->setActionOrigins(actionOrigins);
    const std::string newUrl = lenientText(props, "url");
    const std::string newHtml = lenientText(props, "html");
    const std::string newBase = lenientText(props, "baseUrl");
    const bool changed = loadCount == 0 || newUrl != url || newHtml != html || newBase != baseUrl;
    url = newUrl;
    html = newHtml;
    baseUrl = newBase;
    if (changed)
        load();
    update();
}

void OstrevanWebView::load()
{
    ++loadCount;
    // Inline content wins over the start request when a node has both.
    if (!html.empty()) {
        page_->setContentExpected();
        page_->setContent(QByteArray::fromStdString(html), QStringLiteral("text/html;charset=UTF-8"),
                          QUrl(QString::fromStdString(baseUrl)));
    } else if (!url.empty()) {
        page_->load(QUrl(QString::fromStdString(url)));
    }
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
    // The page is clipped to the rounded corners of its box.
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(view_->size())), frameRadius - 1,
                        frameRadius - 1);
    view_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

namespace {

class WebViewWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *widget = new OstrevanWebView(context.state);
        widget->showProps(view.props);
        return widget;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<OstrevanWebView *>(widget)->showProps(view.props);
    }
};

class CameraPreviewWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *widget = new OstrevanCameraPreview(settingsOf(view.props));
        show(widget, view.props);
        return widget;
    }

    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *preview = static_cast<OstrevanCameraPreview *>(widget);
        preview->updateSettings(settingsOf(view.props));
        show(preview, view.props);
    }

private:
    static CameraPreviewSettings settingsOf(const Json &props)
    {
        CameraPreviewSettings settings;
        settings.height = px(props, "height", 320);
        settings.audio = lenientFlag(props, "audio");
        settings.autoplay = lenientFlag(props, "autoplay");
        settings.facingMode = lenientText(props, "facingMode", "user");
        return settings;
    }

    static void show(OstrevanCameraPreview *preview, const Json &props)
    {
        preview->setFixedHeight(px(props, "height", 320));
        preview->setColors(colorProp(props, "border").value_or(QColor(255, 255, 255, 60)),
                           colorProp(props, "surface").value_or(QColor(30, 30, 30)));
    }
};

} // namespace

void registerWebWidgets(ViewWidgetRegistry &registry)
{
    registry.add("webview", std::make_shared<WebViewWidgets>());
    registry.add("cameraPreview", std::make_shared<CameraPreviewWidgets>());
}

} // namespace ostrevan
