#pragma once

#include <QScrollArea>

class QLabel;
class QHBoxLayout;

namespace ostrevan {

// The app bar's title: one horizontally scrollable row, no wider than its content, of the title
// on a single line, a gap of 8 pixels, and the workspace tab bar.
class RuntimeAppBarTitle : public QScrollArea
{
    Q_OBJECT

public:
    explicit RuntimeAppBarTitle(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    // Puts `tabs` (taken over) after the title, replacing the previous tab bar.
    void setTabs(QWidget *tabs);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    static constexpr int scrollBarHeight = 6;

    QWidget *row;
    QHBoxLayout *rowLayout;
    QLabel *titleLabel;
    QWidget *tabs = nullptr;
};

} // namespace ostrevan
