#pragma once

#include "runtime/ViewKindProps.h"
#include "runtime/WebNodeTypes.h"
#include "runtime/widgets/WebEnginePages.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QWebEnginePage;
class QWebEngineView;

namespace ostrevan {

class RuntimeRendererState;
class WebEnginePage;

// What a web view's page reaches of the program. Page script calls window.pluginAction(action,
// ...); the call arrives here with the JSON text of its arguments and an id, and the reply goes
// back under that id. Only the main frame of a page whose origin is one of the view's start
// origins is heard: a page that the view navigated to elsewhere, or a frame inside it, could
// otherwise run node actions (process actions among them).
class PluginActionHost : public QObject, public WebPageDelegate
{
public:
    explicit PluginActionHost(PageActionRunner runner) : runner(std::move(runner)) {}

    void setActionOrigins(std::vector<std::string> origins) { actionOrigins = std::move(origins); }
    void setRunner(PageActionRunner run) { runner = std::move(run); }
    void setGrantMedia(bool grant) { grantMedia = grant; }

    bool allowsNavigation(const QUrl &url) const override;
    bool grantsMedia(const QUrl &origin) const override;
    void pluginAction(const QString &id, const QString &argumentsText, const QUrl &pageUrl,
                      std::function<void(const QString &, const QString &)> reply) override;
    void log(const QString &line) const override;

private:
    using Reply = std::function<void(const QString &, const QString &)>;
    bool isActionOrigin(const QUrl &url) const;
    QCoro::Task<> answer(QString id, std::string argumentsText, Reply reply);

    PageActionRunner runner;
    std::vector<std::string> actionOrigins;
    bool grantMedia = false;
    int callsInFlight = 0;
};

// A web view node's widget: its own web engine page inside a box with a one-pixel border and
// rounded corners. The page is made with the widget, so only a drawn node loads the web engine
// (a module of its own) and starts it, and the renderer reuses the widget across renders, so a
// re-render never reloads it. Without the module the box says why it shows no page.
class OstrevanWebView : public QWidget
{
    Q_OBJECT

public:
    OstrevanWebView(RuntimeRendererState &state, QWidget *parent = nullptr);
    ~OstrevanWebView() override;

    // Applies a view's props: height, border, media grants and action origins at every call;
    // the page loads again only when its start request or content changed.
    void apply(const WebViewProps &props);

    // Null when the web engine module could not be loaded.
    QWebEngineView *view() const;
    QWebEnginePage *page() const;
    PluginActionHost *actionHost() { return &host; }
    // How many times the page was given its start request or content.
    int loads() const { return loadCount; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void load();

    PluginActionHost host;
    std::unique_ptr<WebEnginePage> engine;
    QColor border;
    std::string url;
    std::string html;
    std::string baseUrl;
    int loadCount = 0;
};

} // namespace ostrevan
