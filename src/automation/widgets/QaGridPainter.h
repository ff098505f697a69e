#pragma once

#include "common/Json.h"

#include <QSize>

#include <string>

class QPainter;

namespace ostrevan {

// Draws the numbered QA grid for one copy of the grid's settings: lines every cell edge, erased
// cells left fully transparent, and "column,row" labels (thinned out on small cells).
class QaGridPainter
{
public:
    explicit QaGridPainter(Json data);

    const Json &data() const { return data_; }

    // Paints on a canvas of `size`, which must be able to hold transparency: erased cells clear
    // what was drawn there.
    void paint(QPainter &painter, QSize size) const;
    // Whether the grid drawn by `previous` is out of date (its settings differ).
    bool shouldRepaint(const QaGridPainter &previous) const;

private:
    void paintLabels(QPainter &painter, QSize size, int edge, std::int64_t columns) const;

    Json data_;
    std::string dataText;
};

} // namespace ostrevan
