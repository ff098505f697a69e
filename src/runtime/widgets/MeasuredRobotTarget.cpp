#include "runtime/widgets/MeasuredRobotTarget.h"

#include "common/DebugLog.h"
#include "common/Failure.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrevan {

MeasuredRobotTarget::MeasuredRobotTarget(std::string id, QWidget *child, OnRect onRect,
                                         OnElement onElement, QWidget *parent)
    : QWidget(parent), targetId(std::move(id)), child_(child), onRect(std::move(onRect)),
      onElement(std::move(onElement))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    setSizePolicy(child->sizePolicy());
    child->installEventFilter(this);
}

bool MeasuredRobotTarget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == child_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            measureSoon();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MeasuredRobotTarget::measureSoon()
{
    // After the frame: by then the layout has placed the child.
    if (std::exchange(measurePending, true))
        return;
    QTimer::singleShot(0, this, [this] {
        measurePending = false;
        remeasure();
    });
}

void MeasuredRobotTarget::remeasure()
{
    if (!child_)
        return;
    try {
        if (onElement)
            onElement(targetId, child_);
        if (!child_->isVisible() || child_->size().isEmpty() || !onRect)
            return;
        const QPoint topLeft = child_->mapTo(child_->window(), QPoint(0, 0));
        onRect(targetId, QRectF(topLeft, child_->size()));
    } catch (const std::exception &error) {
        debugPrint("TARGET MEASURE FAILED id=" + targetId + " error=" + failureText(error));
    }
}

} // namespace ostrevan
