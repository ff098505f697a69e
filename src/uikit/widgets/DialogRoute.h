#pragma once

#include "common/Json.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ostrevan {

// One dialog route of a Navigator: its content above a barrier that covers everything below.
// It ends once, with a result (null when dismissed); the navigator then removes it.
class DialogRoute : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // A click on the barrier, or Escape, closes the route with null.
        bool barrierDismissible = true;
        // The barrier's colour: black at 54 % by default.
        QColor barrierColor = QColor(0, 0, 0, 138);
    };

    DialogRoute(QWidget *content, Options options, QObject *parent = nullptr);

    QWidget *content() const { return content_; }
    const Options &options() const { return options_; }
    bool isClosed() const { return closed_; }

    // Ends the route with `result`; later calls do nothing.
    void close(Json result = nullptr);

Q_SIGNALS:
    void closed(const ostrevan::Json &result);

private:
    QPointer<QWidget> content_;
    Options options_;
    bool closed_ = false;
};

} // namespace ostrevan
