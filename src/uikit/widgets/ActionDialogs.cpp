#include "uikit/widgets/ActionDialogs.h"

#include "common/Failure.h"
#include "uikit/widgets/Navigator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrevan {
namespace {

constexpr int dialogMinimumWidth = 360;
constexpr int dialogMaximumWidth = 560;
constexpr int messageMaximumHeight = 420;

} // namespace

NavigatorHandle::NavigatorHandle(Navigator *navigator) : navigator(navigator) {}

bool NavigatorHandle::mounted() const
{
    return !navigator.isNull();
}

bool NavigatorHandle::canPop() const
{
    return navigator && navigator->dialogCount() > 0;
}

void NavigatorHandle::pop()
{
    if (navigator)
        navigator->pop();
}

ActionNavigatorPtr actionNavigatorFor(QWidget *widget)
{
    Navigator *navigator = widget ? Navigator::of(widget) : nullptr;
    if (!navigator)
        return nullptr;
    return std::make_shared<NavigatorHandle>(navigator);
}

void closeWithoutSaving(QWidget *context)
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    if (!context)
        return;
    Navigator *navigator = Navigator::of(context);
    if (navigator && navigator->dialogCount() > 0)
        navigator->pop();
}

MessageDialog::MessageDialog(const QString &titleText, const QString &messageText,
                             QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("messageDialog"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFrameShape(QFrame::NoFrame);
    setMinimumWidth(dialogMinimumWidth);
    setMaximumWidth(dialogMaximumWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);

    title = new QLabel(titleText);
    title->setObjectName(QStringLiteral("messageDialogTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    title->setFont(titleFont);
    column->addWidget(title);

    message = new QLabel(messageText);
    message->setObjectName(QStringLiteral("messageDialogText"));
    // Plugin text: never read as rich text.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("messageDialogScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(message);
    scroll->setMaximumHeight(messageMaximumHeight);
    const int wanted = message->heightForWidth(dialogMaximumWidth - 48);
    scroll->setMinimumHeight(std::min(messageMaximumHeight, std::max(24, wanted)));
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("messageDialogClose"));
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(close);
    column->addLayout(buttons);
    setFocusProxy(close);

    connect(close, &QPushButton::clicked, this, [this] { closeWithoutSaving(this); });
}

QCoro::Task<> showMessageDialog(QPointer<QWidget> anchor, std::string title, std::string message)
{
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"" + title + "\" cannot be shown outside a window");
    auto *dialog = new MessageDialog(QString::fromStdString(title), QString::fromStdString(message));
    auto shown = navigator->showDialog(dialog);
    co_await shown;
}

} // namespace ostrevan
