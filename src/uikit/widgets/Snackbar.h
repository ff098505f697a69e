#pragma once

#include <QLabel>
#include <QTimer>

#include <chrono>

namespace ostrevan {

// The transient message at the bottom of a window. One per window: a new message replaces the
// one showing and restarts its time. It takes no input, so the controls below stay usable.
class Snackbar : public QLabel
{
    Q_OBJECT

public:
    // Shows `text` at the bottom of `context`'s window for `duration`.
    static Snackbar *show(QWidget *context, const QString &text,
                          std::chrono::milliseconds duration = std::chrono::seconds(4));
    // The window's snackbar while one shows a message, else nullptr.
    static Snackbar *showing(QWidget *context);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit Snackbar(QWidget *window);
    void place();

    QTimer hideTimer;
};

} // namespace ostrevan
