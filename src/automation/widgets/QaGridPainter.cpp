/*
 * Draws the grid in three passes whose order matters: lines across the canvas, then hidden cells
 * cleared out of them, then labels on the cells that remain. The settings are also kept as
 * serialized text, which decides whether an earlier drawing still holds.
 */
#include "automation/widgets/QaGridPainter.h"

#include "automation/QaGridSettings.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ostrevan {

// `data_` is declared before `dataText`, so it already holds the moved settings when they are
// serialized.
QaGridPainter::QaGridPainter(Json data) : data_(std::move(data)), dataText(dumpJson(data_)) {}

bool QaGridPainter::shouldRepaint(const QaGridPainter &previous) const
{
    return dataText != previous.dataText;
}

namespace {

QColor gridColour(const Json &data)
{
    QColor colour = QColor::fromRgb(QRgb(qaGridColor(data)));
    colour.setAlphaF(float(qaGridOpacity(data)));
    return colour;
}

} // namespace

void QaGridPainter::paint(QPainter &painter, QSize size) const
{
    const int edge = qaGridCellSize(data_);
    const int width = size.width();
    const int height = size.height();
    if (edge <= 0 || width <= 0 || height <= 0)
        return;

    painter.save();
    QPen pen(gridColour(data_));
    pen.setWidthF(edge > 6 ? 0.8 : 0.4);
    painter.setPen(pen);
    // The end is included: width 100 with edge 20 also gets a line at x = 100.
    for (int x = 0; x <= width; x += edge)
        painter.drawLine(QPointF(x, 0), QPointF(x, height));
    for (int y = 0; y <= height; y += edge)
        painter.drawLine(QPointF(0, y), QPointF(width, y));

    // Erasing clears the lines already drawn in the cell: the canvas is the grid's own layer.
    const std::int64_t columns = qaGridColumnsForWidth(edge, width);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    for (const std::int64_t cell : qaGridHiddenCells(data_)) {
        // Cells are numbered from 1, row by row: with 10 columns, cell 23 gives 22 / 10 = row 2
        // and 22 % 10 = column 2.
        const std::int64_t row = (cell - 1) / columns;
        const std::int64_t column = (cell - 1) % columns;
        const double left = double(column) * edge;
        const double top = double(row) * edge;
        if (left >= width || top >= height)
            continue;
        painter.fillRect(QRectF(left, top, edge, edge), Qt::transparent);
    }
    // Must come before the labels, which would otherwise erase pixels instead of drawing text.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    if (qaGridLabelsShown(edge))
        paintLabels(painter, size, edge, columns);
    painter.restore();
}

void QaGridPainter::paintLabels(QPainter &painter, QSize size, int edge,
                                std::int64_t columns) const
{
    QFont font = painter.font();
    // A third of the cell within 4 to 10 pixels: edge 20 gives 6, edge 60 stops at 10.
    font.setPixelSize(std::clamp(edge / 3, 4, 10));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(gridColour(data_));
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetricsF metrics(font);
    const double textHeight = metrics.height();

    const std::set<std::int64_t> hidden = qaGridHiddenCells(data_);
    // Rounded up so that a partly visible last row is labelled: height 105 with edge 20 gives 6
    // rows.
    const std::int64_t rows = std::int64_t(std::ceil(double(size.height()) / edge));
    const int stride = qaGridLabelStride(edge);
    for (std::int64_t row = 0; row < rows; row += stride) {
        for (std::int64_t column = 0; column < columns; column += stride) {
            if (hidden.count(qaGridCellNumber(row, column, columns)))
                continue;
            // The text is aligned to the top, so the box itself is centred vertically in the cell;
            // it starts 1 pixel in to stay off the line.
            const QRectF box(double(column) * edge + 1, double(row) * edge + (edge - textHeight) / 2,
                             edge, textHeight);
            painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                             QString::fromStdString(qaGridLabelText(column, row)));
        }
    }
}

} // namespace ostrevan
