#pragma once

// The seam between web view nodes and the web engine module (webengine/). The module holds every
// use of Qt WebEngine and calls nothing of the program except through the interfaces below, so
// the program loads it, and the engine with it, only when it draws its first web view.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

class QWebEnginePage;
class QWebEngineView;
class QWidget;

namespace ostrevan {

// What a page asks of the web view that shows it. Outlives the page.
class WebPageDelegate
{
public:
    // Whether the page may navigate to `url` (the view's own inline content aside).
    virtual bool allowsNavigation(const QUrl &url) const = 0;
    // Whether a camera or microphone request of `origin` is granted.
    virtual bool grantsMedia(const QUrl &origin) const = 0;
    // A pluginAction call of the main frame of the page now at `pageUrl`; `reply` takes the id
    // and the answer's JSON text, and does nothing once the page is gone.
    virtual void pluginAction(const QString &id, const QString &argumentsText, const QUrl &pageUrl,
                              std::function<void(const QString &, const QString &)> reply) = 0;
    virtual void log(const QString &line) const = 0;

protected:
    ~WebPageDelegate() = default;
};

// A web engine view with its page, made by the module; deleting it deletes the view.
class WebEnginePage
{
public:
    virtual ~WebEnginePage() = default;
    // The view as a widget, and as itself.
    virtual QWidget *widget() const = 0;
    virtual QWebEngineView *view() const = 0;
    virtual QWebEnginePage *page() const = 0;
    // Shows inline content (`html` with `baseUrl`), or loads `url`.
    virtual void setContent(const QByteArray &html, const QUrl &baseUrl) = 0;
    virtual void load(const QUrl &url) = 0;
};

// The module's one entry, exported as "ostrevanMakeWebEnginePage": a new view and page inside
// `parent`, asking `delegate`.
using MakeWebEnginePage = WebEnginePage *(*)(QWidget *parent, WebPageDelegate &delegate);

} // namespace ostrevan
