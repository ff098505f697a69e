#pragma once

#include "common/Json.h"
#include "uikit/widgets/DialogRoute.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace ostrevan {

// The window's route stack. Dialogs are layers inside the window, not top-level windows, so
// the overlays, the capture boundary, the UI robot and the inspector see a dialog like any
// other page. The home route fills the navigator; every dialog route lays a barrier over all
// routes below it (the barrier takes every click) and centres its content on it.
class Navigator : public QWidget
{
    Q_OBJECT

public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The bottom route; the navigator takes ownership.
    void setHome(QWidget *home);
    QWidget *home() const { return home_; }

    // Pushes `content` (taken over by the navigator) as the new top route. Focus moves into
    // the content and returns to where it was when the route ends.
    DialogRoute *push(QWidget *content, DialogRoute::Options options = {});
    // Pushes `content` and completes with the route's result.
    QCoro::Task<Json> showDialog(QWidget *content, DialogRoute::Options options = {});
    // Ends the top dialog route with `result`; false when no dialog is open.
    bool pop(Json result = nullptr);

    int dialogCount() const { return int(routes.size()); }
    DialogRoute *topRoute() const { return routes.empty() ? nullptr : routes.back().route; }

    // The navigator above `widget`, else the first one in its window; nullptr when none.
    static Navigator *of(QWidget *widget);

Q_SIGNALS:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Entry
    {
        DialogRoute *route;
        QWidget *barrier;
        QPointer<QWidget> focusBefore;
    };

    void removeRoute(DialogRoute *route);

    QPointer<QWidget> home_;
    std::vector<Entry> routes;
};

} // namespace ostrevan
