#include "uikit/widgets/Snackbar.h"

#include <QEvent>

#include <algorithm>

namespace ostrevan {

Snackbar::Snackbar(QWidget *window) : QLabel(window)
{
    setObjectName(QStringLiteral("snackbar"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWordWrap(true);
    setMargin(14);
    setStyleSheet(QStringLiteral("#snackbar { background-color: rgba(50, 50, 50, 240); color: "
                                 "white; border-radius: 4px; }"));
    hideTimer.setSingleShot(true);
    connect(&hideTimer, &QTimer::timeout, this, &QWidget::hide);
    window->installEventFilter(this);
    hide();
}

Snackbar *Snackbar::show(QWidget *context, const QString &text, std::chrono::milliseconds duration)
{
    if (!context)
        return nullptr;
    QWidget *window = context->window();
    auto *bar = window->findChild<Snackbar *>(QString(), Qt::FindDirectChildrenOnly);
    if (!bar)
        bar = new Snackbar(window);
    bar->setText(text);
    bar->place();
    bar->QLabel::show();
    bar->raise();
    bar->hideTimer.start(duration);
    return bar;
}

Snackbar *Snackbar::showing(QWidget *context)
{
    if (!context)
        return nullptr;
    auto *bar = context->window()->findChild<Snackbar *>(QString(), Qt::FindDirectChildrenOnly);
    return bar && bar->isVisible() ? bar : nullptr;
}

bool Snackbar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    return false;
}

void Snackbar::place()
{
    const QWidget *window = parentWidget();
    const int width = std::min(560, std::max(120, window->width() - 48));
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - 24, width, height);
}

} // namespace ostrevan
