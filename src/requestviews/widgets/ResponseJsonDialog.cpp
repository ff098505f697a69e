#include "requestviews/widgets/ResponseJsonDialog.h"

#include "uikit/widgets/ActionDialogs.h"
#include "common/Failure.h"
#include "uikit/widgets/Navigator.h"
#include "requestviews/widgets/PlainTextViewer.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrevan {

ResponseJsonDialog::ResponseJsonDialog(const QString &text, QWidget *parent)
    : DialogFrame(QStringLiteral("Response JSON"), QSize(640, 460), parent)
{
    setObjectName(QStringLiteral("responseJsonDialog"));
    auto *label = new QLabel(QStringLiteral("Response JSON"));
    label->setObjectName(QStringLiteral("responseJsonLabel"));
    QFont small = label->font();
    small.setPixelSize(12);
    label->setFont(small);
    contentLayout()->setSpacing(4);
    contentLayout()->addWidget(label);

    view = new PlainTextViewer;
    view->setObjectName(QStringLiteral("responseJsonText"));
    view->setFrameShape(QFrame::StyledPanel);
    view->setPlainText(text);
    contentLayout()->addWidget(view, 1);

    QPushButton *close = addButton(QStringLiteral("Close"), QStringLiteral("responseJsonClose"));
    connect(close, &QPushButton::clicked, this, [this] { closeWithoutSaving(this); });
    setFocusProxy(view);
}

QCoro::Task<> showResponseJsonDialog(QPointer<QWidget> anchor, std::string text)
{
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"Response JSON\" cannot be shown outside a window");
    // The response's JSON carries its body, megabytes maybe: the view shows it as UTF-8 from the
    // text itself instead of from a UTF-16 copy.
    auto *dialog = new ResponseJsonDialog(QString());
    dialog->textView()->setPlainTextUtf8(std::make_shared<const std::string>(std::move(text)));
    auto shown = navigator->showDialog(dialog);
    co_await shown;
}

} // namespace ostrevan
