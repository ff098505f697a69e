#include "shell/widgets/RuntimeAppBarTitle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>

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
    // The app bar's colour shows through (setWidget turns the row's background on).
    row->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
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

QSize RuntimeAppBarTitle::sizeHint() const
{
    QSize size = row->sizeHint();
    size.rheight() += horizontalScrollBar()->sizeHint().height() / 2;
    return size;
}

QSize RuntimeAppBarTitle::minimumSizeHint() const
{
    return QSize(48, row->minimumSizeHint().height());
}

} // namespace ostrevan
