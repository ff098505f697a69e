/*
 * Keeps a cached view of the robot's pointer and paints it over the app. Both signals connected in
 * the constructor lead to refresh(), which rereads the view from the plugin data, starts a short
 * scale animation when the pressed state flips and asks for a repaint. paintEvent() reads nothing
 * but that cache and the animated scale, so a state change shows only once refresh() has run. It
 * paints from back to front: trail, shadow, disc, badge, caption.
 */
#include "automation/widgets/InAppRobotOverlay.h"

#include "workspace/AppState.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

namespace ostrevan {
namespace {

const QColor kGreen(0x4C, 0xAF, 0x50);

// `alpha` runs from 0 to 1 and is truncated to a byte: 0.78 gives 198. The pen and brush stay set
// on the painter, so callers choose a text pen afterwards.
void drawPill(QPainter &painter, const QRectF &box, double alpha, const QPen &border)
{
    painter.setPen(border);
    painter.setBrush(QColor(0, 0, 0, int(alpha * 255)));
    painter.drawRoundedRect(box, 8, 8);
}

} // namespace

InAppRobotOverlay::InAppRobotOverlay(AppState &appState, QWidget *parent)
    : QWidget(parent), appState(appState)
{
    setObjectName(QStringLiteral("inAppRobotOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(&appState, &AppState::changed, this, [this] { refresh(); });
    connect(&RobotPointerRepaint::instance(), &RobotPointerRepaint::changed, this,
            [this] { refresh(); });
    // Picks up a pointer that is already visible or pressed, without waiting for the first
    // notification.
    refresh();
}

void InAppRobotOverlay::refresh()
{
    const bool wasPressed = pointer.pressed;
    pointer = robotPointerViewOf(appState.pluginData);
    const double target = pointer.pressed ? robotPressedScale : 1.0;
    // Besides a flip of the pressed state, this catches a scale that is off its target with no
    // animation running. The QPointer turns null once a finished animation has deleted itself.
    if (wasPressed != pointer.pressed || (!pressAnimation && scale != target)) {
        if (pressAnimation)
            pressAnimation->stop();
        // Starting from the current scale avoids a jump: a release halfway through a press, at 1.1
        // say, shrinks from 1.1 and not from the full pressed size.
        auto *animation = new QVariantAnimation(this);
        animation->setDuration(90);
        animation->setStartValue(scale);
        animation->setEndValue(target);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            scale = value.toDouble();
            update();
        });
        pressAnimation = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    update();
}

void InAppRobotOverlay::paintEvent(QPaintEvent *)
{
    if (!pointer.visible)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF window = size();
    const QPointF at = pointer.point;

    if (pointer.trail.size() >= 2)
        RobotTrailPainter(pointer.trail).paint(painter);

    // The disc, with a soft shadow 3 pixels below it.
    const QPointF discTopLeft = robotDiscTopLeft(at, window);
    // The centre comes from the unscaled size, so the disc grows evenly around it while pressed.
    const QPointF centre = discTopLeft + QPointF(robotDiscSize / 2, robotDiscSize / 2);
    const double radius = robotDiscSize / 2 * scale;
    QRadialGradient shadow(centre + QPointF(0, 3), radius + 10);
    // Gradient stops are fractions of the outer radius. With a disc radius of 20 this one is 20 /
    // 30 * 0.8 = 0.53: the shadow is even up to there, then fades to nothing at the rim.
    shadow.setColorAt(radius / (radius + 10) * 0.8, QColor(0, 0, 0, 89));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(centre + QPointF(0, 3), radius + 10, radius + 10);
    painter.setBrush(kGreen);
    painter.setPen(QPen(Qt::white, 3));
    // The 3-pixel outline is centred on the ellipse's edge, so an inset of 1.5 keeps its outer
    // side at `radius`.
    painter.drawEllipse(centre, radius - 1.5, radius - 1.5);

    if (!pointer.carry.empty()) {
        const QRectF badge(robotCarryBadgeTopLeft(at, window), QSizeF(44, 34));
        drawPill(painter, badge, 0.78, QPen(Qt::white, 2));
        QFont font = painter.font();
        font.setPixelSize(16);
        font.setWeight(QFont::ExtraBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // Leaves 44 - 8 = 36 pixels for the text; a longer carry text is cut with an ellipsis.
        const QRectF inner = badge.adjusted(4, 0, -4, 0);
        painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetrics(font).elidedText(QString::fromStdString(pointer.carry),
                                                       Qt::ElideRight, int(inner.width())));
    }

    if (!pointer.label.empty()) {
        QFont font = painter.font();
        font.setPixelSize(14);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        // The text gets at most 320 pixels; the 20 added to the box below are the side margins of
        // 10 that the drawing step takes off again.
        const QString text = metrics.elidedText(QString::fromStdString(pointer.label),
                                                Qt::ElideRight, 340 - 20);
        const QSizeF boxSize(metrics.horizontalAdvance(text) + 20, metrics.height() + 14);
        const QRectF caption(robotCaptionTopLeft(at, window), boxSize);
        drawPill(painter, caption, 0.72, Qt::NoPen);
        painter.setPen(Qt::white);
        painter.drawText(caption.adjusted(10, 7, -10, -7), Qt::AlignLeft | Qt::AlignVCenter |
                                                               Qt::TextSingleLine, text);
    }
}

void RobotTrailPainter::paint(QPainter &painter) const
{
    if (points.size() < 2)
        return;
    QPainterPath path(points.front() + QPointF(robotTrailOffset, robotTrailOffset));
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i] + QPointF(robotTrailOffset, robotTrailOffset));
    QColor colour = kGreen;
    colour.setAlphaF(0.72f);
    // Keeps the trail's pen and empty brush from leaking into what the caller draws next.
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

} // namespace ostrevan
