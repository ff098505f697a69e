#pragma once

#include <QLayout>

#include <vector>

namespace ostrevan {

// Lays its items out in lines from left to right, starting a new line when the next item does
// not fit: `spacing` between items of a line, `lineSpacing` between lines, each item centred
// vertically within its line.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr);
    ~FlowLayout() override;

    void setGaps(int spacing, int lineSpacing);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items in `rect` (or only measures, when `apply` is false); gives the height.
    int layOut(const QRect &rect, bool apply) const;

    std::vector<QLayoutItem *> items;
    int itemSpacing = 0;
    int lineSpacing = 8;
};

} // namespace ostrevan
