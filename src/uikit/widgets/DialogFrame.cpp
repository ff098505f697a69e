#include "uikit/widgets/DialogFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrevan {
namespace {

// Asks for its given size whatever its content would like, so the dialog is as large as the
// modal says (within the window).
class SizedArea : public QWidget
{
public:
    explicit SizedArea(QSize size) : wanted(size)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    QSize sizeHint() const override { return wanted; }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

private:
    QSize wanted;
};

} // namespace

DialogFrame::DialogFrame(const QString &titleText, QSize contentSize, QWidget *parent)
    : QFrame(parent)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFrameShape(QFrame::NoFrame);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);

    title = new QLabel(titleText);
    title->setObjectName(QStringLiteral("dialogTitle"));
    // Plugin text: never read as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    title->setFont(titleFont);
    column->addWidget(title);

    content = new SizedArea(contentSize.expandedTo(QSize(0, 0)));
    content->setObjectName(QStringLiteral("dialogContent"));
    column->addWidget(content, 1);

    buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

void DialogFrame::setTitle(const QString &text)
{
    title->setText(text);
}

QVBoxLayout *DialogFrame::contentLayout() const
{
    return static_cast<QVBoxLayout *>(content->layout());
}

QPushButton *DialogFrame::addButton(const QString &text, const QString &objectName,
                                    ButtonStyle style)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(style == ButtonStyle::Text);
    button->setDefault(style == ButtonStyle::Raised);
    buttons->addWidget(button);
    return button;
}

QLineEdit *addLabelledField(QBoxLayout *into, const QString &label, const QString &text,
                            const QString &objectName, int width)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *caption = new QLabel(label);
    QFont small = caption->font();
    small.setPixelSize(12);
    caption->setFont(small);
    column->addWidget(caption);
    auto *field = new QLineEdit(text);
    field->setObjectName(objectName);
    field->setStyleSheet(QStringLiteral("QLineEdit { padding: 4px 8px; border: 1px solid "
                                        "palette(mid); border-radius: 4px; }"));
    column->addWidget(field);
    if (width > 0) {
        box->setFixedWidth(width);
        into->addWidget(box);
    } else {
        into->addWidget(box, 1);
    }
    return field;
}

} // namespace ostrevan
