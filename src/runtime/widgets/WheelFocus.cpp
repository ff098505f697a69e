#include "runtime/widgets/WheelFocus.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

namespace ostrevan {
namespace {

class WheelFocusFilter : public QObject
{
public:
    explicit WheelFocusFilter(QWidget *control) : QObject(control), control(control) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != control || event->type() != QEvent::Wheel || control->hasFocus())
            return false;
        auto *wheel = static_cast<QWheelEvent *>(event);
        for (QWidget *above = control->parentWidget(); above; above = above->parentWidget()) {
            auto *area = qobject_cast<QAbstractScrollArea *>(above);
            if (!area)
                continue;
            QWidget *viewport = area->viewport();
            QWheelEvent passed(viewport->mapFromGlobal(wheel->globalPosition()),
                               wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                               wheel->buttons(), wheel->modifiers(), wheel->phase(),
                               wheel->inverted(), wheel->source());
            QCoreApplication::sendEvent(viewport, &passed);
            break;
        }
        // Handled here: the control itself never sees it.
        wheel->accept();
        return true;
    }

private:
    QWidget *control;
};

} // namespace

void takeWheelOnlyWithFocus(QWidget *control)
{
    if (!control)
        return;
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelFocusFilter(control));
}

} // namespace ostrevan
