#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <string>

namespace ostrevan {

// Shows its child unchanged and reports where it is: after the child's first frame, whenever
// it moves or changes size, and on remeasure(), it calls `onElement` (when given) and then, if
// the child has been laid out, `onRect` with the child's rectangle in window coordinates.
// A child without a laid-out box reports no rectangle.
class MeasuredRobotTarget : public QWidget
{
    Q_OBJECT

public:
    using OnRect = std::function<void(const std::string &id, const QRectF &rect)>;
    using OnElement = std::function<void(const std::string &id, QWidget *element)>;

    MeasuredRobotTarget(std::string id, QWidget *child, OnRect onRect, OnElement onElement = {},
                        QWidget *parent = nullptr);

    const std::string &id() const { return targetId; }
    QWidget *child() const { return child_; }

    // Measures again (the owner calls it after each rebuild).
    void remeasure();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void measureSoon();

    std::string targetId;
    QPointer<QWidget> child_;
    OnRect onRect;
    OnElement onElement;
    bool measurePending = false;
};

} // namespace ostrevan
