/*
 * Shows the grid from a cached image and reports the overlay's rectangle after changes. A state
 * change asks for a repaint and posts an export; paintEvent() compares a fresh painter with the
 * one that drew the cached image and redraws only if they differ. Show, move and resize events
 * post exports too, through one shared flag.
 */
#include "automation/widgets/QaGridOverlay.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "workspace/AppState.h"

#include <QPainter>
#include <QTimer>

namespace ostrevan {

QaGridOverlay::QaGridOverlay(AppState &appState, QWidget *parent)
    : QWidget(parent), appState(appState), rectExport(appState)
{
    setObjectName(QStringLiteral("qaGridOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(&appState, &AppState::changed, this, [this] {
        update();
        exportRectAfterFrame();
    });
}

Json QaGridOverlay::data() const
{
    return qaGridStateOf(appState.pluginData);
}

void QaGridOverlay::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    // The image is sized in device pixels (100 x 50 at ratio 1.5 gives 150 x 75), while its own
    // ratio lets the painter keep working in widget coordinates.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    QaGridPainter next(data());
    if (!painter || next.shouldRepaint(*painter) || grid.size() != pixels) {
        grid = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        grid.setDevicePixelRatio(ratio);
        grid.fill(Qt::transparent);
        QPainter canvas(&grid);
        next.paint(canvas, size());
        // Kept as the record of which settings the image shows, for the next comparison.
        painter = std::move(next);
    }
    QPainter(this).drawImage(QPoint(0, 0), grid);
}

void QaGridOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    exportRectAfterFrame();
}

void QaGridOverlay::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Switched off: the next time the grid is on, it reports its rectangle afresh.
    rectExport.forget();
}

void QaGridOverlay::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    exportRectAfterFrame();
}

void QaGridOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    exportRectAfterFrame();
}

void QaGridOverlay::exportRectAfterFrame()
{
    // Several events before the timer fires share one export.
    if (std::exchange(exportPosted, true))
        return;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a request made during the export can post another.
        exportPosted = false;
        exportRect();
    });
}

void QaGridOverlay::exportRect()
{
    // The overlay may have been hidden or emptied since the export was posted.
    if (!isVisible() || size().isEmpty())
        return;
    try {
        const QPoint topLeft = mapTo(window(), QPoint(0, 0));
        rectExport.exportRect(QRectF(topLeft, QSizeF(size())));
    } catch (const std::exception &error) {
        debugPrint("QA GRID EXPORT FAILED error=" + failureText(error));
    }
}

} // namespace ostrevan
