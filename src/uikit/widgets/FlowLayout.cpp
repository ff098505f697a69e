#include "uikit/widgets/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace ostrevan {

FlowLayout::FlowLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    for (QLayoutItem *item : items)
        delete item;
}

void FlowLayout::setGaps(int spacing, int lines)
{
    if (spacing == itemSpacing && lines == lineSpacing)
        return;
    itemSpacing = spacing;
    lineSpacing = lines;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem *item)
{
    items.push_back(item);
    invalidate();
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? items[std::size_t(index)] : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = items[std::size_t(index)];
    items.erase(items.begin() + index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    return layOut(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // On one line: as wide as all items side by side.
    int width = 0;
    int height = 0;
    int visible = 0;
    for (const QLayoutItem *item : items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (visible++ ? itemSpacing : 0);
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(),
                 height + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    layOut(rect, true);
}

int FlowLayout::layOut(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const QMargins margins = contentsMargins();
    int y = area.y();
    bool firstLine = true;
    std::size_t lineStart = 0;
    while (lineStart < items.size()) {
        // Collect one line: at least one item, then as many as fit.
        int lineWidth = 0;
        std::size_t lineEnd = lineStart;
        int placed = 0;
        for (; lineEnd < items.size(); ++lineEnd) {
            const QLayoutItem *item = items[lineEnd];
            if (item->isEmpty())
                continue;
            const int itemWidth = std::min(item->sizeHint().width(), std::max(area.width(), 0));
            const int next = lineWidth + (placed ? itemSpacing : 0) + itemWidth;
            if (placed && next > area.width())
                break;
            lineWidth = next;
            ++placed;
        }
        if (placed == 0)
            break;
        if (!firstLine)
            y += lineSpacing;
        firstLine = false;
        // Heights depend on the widths the items get.
        int lineHeight = 0;
        std::vector<std::pair<QLayoutItem *, QSize>> line;
        for (std::size_t i = lineStart; i < lineEnd; ++i) {
            QLayoutItem *item = items[i];
            if (item->isEmpty())
                continue;
            const int itemWidth = std::min(item->sizeHint().width(), std::max(area.width(), 0));
            const int itemHeight = item->hasHeightForWidth() ? item->heightForWidth(itemWidth)
                                                             : item->sizeHint().height();
            line.emplace_back(item, QSize(itemWidth, itemHeight));
            lineHeight = std::max(lineHeight, itemHeight);
        }
        if (apply) {
            int x = area.x();
            for (const auto &[item, size] : line) {
                item->setGeometry(QRect(QPoint(x, y + (lineHeight - size.height()) / 2), size));
                x += size.width() + itemSpacing;
            }
        }
        lineStart = lineEnd;
        y += lineHeight;
    }
    return y - area.y() + margins.top() + margins.bottom();
}

} // namespace ostrevan
