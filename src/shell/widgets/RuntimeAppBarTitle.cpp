#include "shell/widgets/RuntimeAppBarTitle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>

namespace ostrevan {

RuntimeAppBarTitle::RuntimeAppBarTitle(QWidget *parent)
    : QScrollArea(parent), row(new QWidget), rowLayout(new QHBoxLayout(row)), titleLabel(new QLabel)
{
    setObjectName(QStringLiteral("runtimeAppBarTitle"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    titleLabel->setObjectName(QStringLiteral("runtimeAppBarTitleText"));
    titleLabel->setWordWrap(false);
    QFont font = titleLabel->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::Medium);
    titleLabel->setFont(font);

    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    rowLayout->addWidget(titleLabel);
    rowLayout->addStretch(1);
    setWidget(row);
    // The row lives inside the scroll area, outside the app bar's layout: when its content
    // changes (tabs come and go), the app bar must ask this view for its size again.
    row->installEventFilter(this);
    // The app bar's colour shows through (setWidget turns the row's background on).
    row->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // A thin bar under the row, with room kept for it, so that it never covers the tabs.
    setStyleSheet(
        QStringLiteral(
            "QScrollArea { background: transparent; }"
            "QScrollBar:horizontal { height: %1px; background: transparent; margin: 0; }"
            "QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 110); "
            "border-radius: 3px; min-width: 24px; }"
            "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
            "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { "
            "background: none; }")
            .arg(scrollBarHeight));
}

void RuntimeAppBarTitle::setTitle(const QString &title)
{
    if (titleLabel->text() == title)
        return;
    titleLabel->setText(title);
    updateGeometry();
}

QString RuntimeAppBarTitle::title() const
{
    return titleLabel->text();
}

void RuntimeAppBarTitle::setTabs(QWidget *newTabs)
{
    delete tabs;
    tabs = newTabs;
    if (tabs)
        rowLayout->insertWidget(1, tabs);
    updateGeometry();
}

bool RuntimeAppBarTitle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == row && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

void RuntimeAppBarTitle::wheelEvent(QWheelEvent *event)
{
    // The row only scrolls sideways: a plain wheel turn moves it too.
    const QPoint delta = event->angleDelta();
    if (delta.x() == 0 && delta.y() != 0) {
        QScrollBar *bar = horizontalScrollBar();
        bar->setValue(bar->value() - delta.y() / 2);
        event->accept();
        return;
    }
    QScrollArea::wheelEvent(event);
}

QSize RuntimeAppBarTitle::sizeHint() const
{
    QSize size = row->sizeHint();
    size.rheight() += scrollBarHeight;
    return size;
}

QSize RuntimeAppBarTitle::minimumSizeHint() const
{
    return QSize(48, row->minimumSizeHint().height() + scrollBarHeight);
}

} // namespace ostrevan
