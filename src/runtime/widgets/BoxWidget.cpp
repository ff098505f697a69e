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
    if (!look_.fill && !look_.lineColor && !look_.border)
        return;
    QPainter painter(this);
    const QRect box = contentsRect();
    if (look_.fill) {
        if (look_.radius > 0) {
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(box), look_.radius, look_.radius);
            painter.fillPath(path, *look_.fill);
        } else {
            painter.fillRect(box, *look_.fill);
        }
    }
    if (look_.border) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(*look_.border, 1));
        painter.setBrush(Qt::NoBrush);
        const QRectF edge = QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(edge, look_.radius, look_.radius);
    }
    if (look_.lineColor) {
        if (look_.topLine)
            painter.fillRect(QRect(box.left(), box.top(), box.width(), 1), *look_.lineColor);
        if (look_.bottomLine)
            painter.fillRect(QRect(box.left(), box.bottom(), box.width(), 1), *look_.lineColor);
    }
}

} // namespace ostrevan
