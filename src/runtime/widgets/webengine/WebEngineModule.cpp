// The web engine module: every use of Qt WebEngine, loaded with the first web view. It links Qt
// alone; what it needs of the program comes through WebPageDelegate (WebEnginePages.h).

#include "runtime/widgets/WebEnginePages.h"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace ostrevan {
namespace {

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

QString webChannelLibrary(const WebPageDelegate &delegate)
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        delegate.log(QStringLiteral("WEBVIEW web channel script is missing: pluginAction is unavailable"));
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

// The page of one web view: navigations only where the delegate allows, plus the load of the
// view's own inline content (a data address that only the host starts).
class WebViewPage : public QWebEnginePage
{
public:
    WebViewPage(const WebPageDelegate &delegate, QObject *parent)
        : QWebEnginePage(parent), delegate(delegate)
    {}

    void setContentExpected() { contentExpected = true; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (contentExpected && isMainFrame && type == NavigationTypeTyped &&
            url.scheme() == u"data") {
            contentExpected = false;
            return true;
        }
        return delegate.allowsNavigation(url);
    }

private:
    const WebPageDelegate &delegate;
    bool contentExpected = false;
};

} // namespace

// The object that page script reaches through the web channel: window.pluginAction(...) arrives
// here with the JSON text of its arguments and an id, and the reply goes back under that id.
class WebChannelHost : public QObject
{
    Q_OBJECT

public:
    WebChannelHost(QWebEnginePage *page, WebPageDelegate &delegate, QObject *parent)
        : QObject(parent), page(page), delegate(delegate)
    {}

public Q_SLOTS:
    void call(const QString &id, const QString &argumentsText)
    {
        if (!page)
            return;
        QPointer<WebChannelHost> self(this);
        delegate.pluginAction(id, argumentsText, page->url(),
                              [self](const QString &replyId, const QString &replyText) {
                                  if (self)
                                      Q_EMIT self->reply(replyId, replyText);
                              });
    }

Q_SIGNALS:
    void reply(const QString &id, const QString &replyText);

private:
    QPointer<QWebEnginePage> page;
    WebPageDelegate &delegate;
};

namespace {

class EnginePage final : public WebEnginePage
{
public:
    EnginePage(QWidget *parent, WebPageDelegate &delegate) : view_(new QWebEngineView(parent))
    {
        page_ = new WebViewPage(delegate, view_);
        view_->setPage(page_);
        auto *host = new WebChannelHost(page_, delegate, page_);
        auto *channel = new QWebChannel(page_);
        channel->registerObject(QStringLiteral("ostrevanHost"), host);
        page_->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
        page_->scripts().insert(pageScript(QStringLiteral("ostrevan-plugin-action"),
                                           QString::fromUtf8(pageShim),
                                           QWebEngineScript::MainWorld));
        page_->scripts().insert(pageScript(QStringLiteral("ostrevan-plugin-action-bridge"),
                                           webChannelLibrary(delegate) +
                                               QString::fromUtf8(bridgeScript),
                                           QWebEngineScript::ApplicationWorld));
        // Every feature request is answered, so none hangs: granted only where the delegate
        // grants media.
        QObject::connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
                         [page = page_, &delegate](const QUrl &origin,
                                                   QWebEnginePage::Feature feature) {
                             const bool grant = isMediaFeature(feature) && delegate.grantsMedia(origin);
                             page->setFeaturePermission(
                                 origin, feature,
                                 grant ? QWebEnginePage::PermissionGrantedByUser
                                       : QWebEnginePage::PermissionDeniedByUser);
                         });
    }

    ~EnginePage() override { delete view_.data(); }

    QWidget *widget() const override { return view_; }
    QWebEngineView *view() const override { return view_; }
    QWebEnginePage *page() const override { return page_; }

    void setContent(const QByteArray &html, const QUrl &baseUrl) override
    {
        page_->setContentExpected();
        page_->setContent(html, QStringLiteral("text/html;charset=UTF-8"), baseUrl);
    }

    void load(const QUrl &url) override { page_->load(url); }

private:
    QPointer<QWebEngineView> view_;
    WebViewPage *page_ = nullptr;
};

} // namespace
} // namespace ostrevan

extern "C" Q_DECL_EXPORT ostrevan::WebEnginePage *
ostrevanMakeWebEnginePage(QWidget *parent, ostrevan::WebPageDelegate &delegate)
{
    return new ostrevan::EnginePage(parent, delegate);
}

#include "WebEngineModule.moc"
