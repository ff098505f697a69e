#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace ostrevan {

// A plain container that paints its own box (its rectangle within its contents margins): an
// optional fill with rounded corners, an optional outline and optional one-pixel lines along its
// top and bottom edges. Painting it directly (instead of
// a style sheet per widget) keeps large interfaces cheap to build and restyle.
class BoxWidget : public QWidget
{
public:
    explicit BoxWidget(QWidget *parent = nullptr);

    struct Look
    {
        std::optional<QColor> fill;
        double radius = 0;
        std::optional<QColor> lineColor;
        bool topLine = false;
        bool bottomLine = false;
        // A one-pixel outline along the rounded edge.
        std::optional<QColor> border;

        bool operator==(const Look &) const = default;
    };
    void setLook(const Look &look);
    const Look &look() const { return look_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look look_;
};

} // namespace ostrevan
