#include "uikit/widgets/Navigator.h"

#include <QApplication>
#include <QCoroFuture>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>

#include <algorithm>

namespace ostrevan {
namespace {

// Covers the routes below a dialog: paints the barrier colour, swallows pointer input, and
// keeps the dialog's content centred.
class RouteBarrier : public QWidget
{
public:
    RouteBarrier(DialogRoute *route, QWidget *parent) : QWidget(parent), route(route)
    {
        setObjectName(QStringLiteral("dialogBarrier"));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void layoutContent()
    {
        QWidget *content = route->content();
        if (!content)
            return;
        const QRect available = rect().adjusted(24, 24, -24, -24);
        QSize size = content->sizeHint().expandedTo(content->minimumSizeHint());
        size = size.boundedTo(available.size()).expandedTo(QSize(1, 1));
        QRect placed(QPoint(), size);
        placed.moveCenter(rect().center());
        content->setGeometry(placed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), route->options().barrierColor);
    }

    void resizeEvent(QResizeEvent *) override { layoutContent(); }

    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        QWidget *content = route->content();
        if (route->options().barrierDismissible &&
            !(content && content->geometry().contains(event->position().toPoint())))
            route->close();
    }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape && route->options().barrierDismissible) {
            route->close();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    DialogRoute *route;
};

} // namespace

Navigator::Navigator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
}

Navigator::~Navigator()
{
    // Whoever waits for a route learns that it ended.
    while (!routes.empty())
        routes.back().route->close();
}

void Navigator::setHome(QWidget *home)
{
    if (home_ == home)
        return;
    delete home_;
    home_ = home;
    if (home) {
        home->setParent(this);
        home->setGeometry(rect());
        home->lower();
        home->show();
    }
}

DialogRoute *Navigator::push(QWidget *content, DialogRoute::Options options)
{
    auto *route = new DialogRoute(content, std::move(options));
    auto *barrier = new RouteBarrier(route, this);
    route->setParent(barrier);
    content->setParent(barrier);
    routes.push_back({route, barrier, QApplication::focusWidget()});
    connect(route, &DialogRoute::closed, this, [this, route] { removeRoute(route); });

    barrier->setGeometry(rect());
    barrier->layoutContent();
    barrier->show();
    barrier->raise();
    content->show();
    content->setFocus(Qt::PopupFocusReason);
    if (!content->hasFocus())
        barrier->setFocus(Qt::PopupFocusReason);
    Q_EMIT routesChanged();
    return route;
}

QCoro::Task<Json> Navigator::showDialog(QWidget *content, DialogRoute::Options options)
{
    DialogRoute *route = push(content, std::move(options));
    // The result is taken while the route emits: the route is gone by the time a queued
    // delivery would arrive.
    auto promise = std::make_shared<QPromise<Json>>();
    promise->start();
    QFuture<Json> future = promise->future();
    connect(route, &DialogRoute::closed, this, [promise](const Json &result) {
        promise->addResult(result);
        promise->finish();
    });
    co_await future;
    co_return future.resultCount() > 0 ? future.result() : Json();
}

bool Navigator::pop(Json result)
{
    if (routes.empty())
        return false;
    routes.back().route->close(std::move(result));
    return true;
}

void Navigator::removeRoute(DialogRoute *route)
{
    const auto found = std::find_if(routes.begin(), routes.end(),
                                    [&](const Entry &entry) { return entry.route == route; });
    if (found == routes.end())
        return;
    const Entry entry = *found;
    routes.erase(found);
    entry.barrier->hide();
    // Later: the route's listeners run inside its `closed` signal.
    entry.barrier->deleteLater();
    if (entry.focusBefore)
        entry.focusBefore->setFocus(Qt::PopupFocusReason);
    Q_EMIT routesChanged();
}

Navigator *Navigator::of(QWidget *widget)
{
    for (QWidget *current = widget; current; current = current->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(current))
            return navigator;
    }
    return widget ? widget->window()->findChild<Navigator *>() : nullptr;
}

void Navigator::resizeEvent(QResizeEvent *)
{
    if (home_)
        home_->setGeometry(rect());
    for (const Entry &entry : routes)
        entry.barrier->setGeometry(rect());
}

} // namespace ostrevan
