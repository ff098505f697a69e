#pragma once

#include "runtime/WebNodeTypes.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QWebChannel;
class QWebEnginePage;
class QWebEngineView;

namespace ostrevan {

class RuntimeRendererState;
class WebViewPage;

// The host object that a web view's page reaches through its web channel. Page script calls
// window.pluginAction(action, ...); the call arrives here with the JSON text of its arguments
// and an id, and the reply goes back under that id. Only the main frame of a page whose origin
// is one of the view's start origins is heard: a page that the view navigated to elsewhere,
// or a frame inside it, could otherwise run node actions (process actions among them).
class PluginActionHost : public QObject
{
    Q_OBJECT

public:
    PluginActionHost(QWebEnginePage *page, PageActionRunner runner, QObject *parent);

    void setActionOrigins(std::vector<std::string> origins) { actionOrigins = std::move(origins); }
    void setRunner(PageActionRunner run) { runner = std::move(run); }

public Q_SLOTS:
    void call(const QString &id, const QString &argumentsText);

Q_SIGNALS:
    void reply(const QString &id, const QString &replyText);

private:
    QCoro::Task<> answer(QString id, std::string argumentsText);
    void sendReply(const QString &id, const Json &reply);

    QPointer<QWebEnginePage> page;
    PageActionRunner runner;
    std::vector<std::string> actionOrigins;
    int callsInFlight = 0;
};

// A web view node's widget: its own web engine page inside a box with a one-pixel border and
// rounded corners. The page is made with the widget, so only a drawn node starts the web
// engine, and the renderer reuses the widget across renders, so a re-render never reloads it.
class OstrevanWebView : public QWidget
{
    Q_OBJECT

public:
    OstrevanWebView(RuntimeRendererState &state, QWidget *parent = nullptr);

    // Applies a view's props: height, border, media grants and action origins at every call;
    // the page loads again only when its start request or content changed.
    void showProps(const Json &props);

    QWebEngineView *view() const { return view_; }
    QWebEnginePage *page() const;
    PluginActionHost *actionHost() const { return host; }
    // How many times the page was given its start request or content.
    int loads() const { return loadCount; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void load();

    QWebEngineView *view_ = nullptr;
    WebViewPage *page_ = nullptr;
    QWebChannel *channel = nullptr;
    PluginActionHost *host = nullptr;
    QColor border;
    std::string url;
    std::string html;
    std::string baseUrl;
    bool grantMedia = false;
    std::vector<std::string> actionOrigins;
    int loadCount = 0;
};

} // namespace ostrevan
