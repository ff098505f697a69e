#include "runtime/widgets/BoxWidget.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrevan {

BoxWidget::BoxWidget(QWidget *parent) : QWidget(parent) {}

void BoxWidget::setLook(const Look &look)
{
    if (look == look_)
        return;
    look_ = look;
    update();
}

void BoxWidget::paintEvent(QPaintEvent *)
{
    if (!look_.fill && !look_.lineColor)
        return;
    QPainter painter(this);
    if (look_.fill) {
        if (look_.radius > 0) {
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), look_.radius, look_.radius);
            painter.fillPath(path, *look_.fill);
        } else {
            painter.fillRect(rect(), *look_.fill);
        }
    }
    if (look_.lineColor) {
        if (look_.topLine)
            painter.fillRect(QRect(0, 0, width(), 1), *look_.lineColor);
        if (look_.bottomLine)
            painter.fillRect(QRect(0, height() - 1, width(), 1), *look_.lineColor);
    }
}

} // namespace ostrevan
