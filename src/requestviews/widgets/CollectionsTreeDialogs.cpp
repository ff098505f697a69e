#include "requestviews/widgets/CollectionsTreeDialogs.h"

#include "uikit/widgets/DialogFrame.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "requestviews/CollectionsTree.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "uikit/widgets/Navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrevan {
namespace {

Navigator *navigatorOf(const QPointer<QWidget> &anchor, const std::string &title)
{
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"" + title + "\" cannot be shown outside a window");
    return navigator;
}

QCoro::Task<bool> confirmDelete(QPointer<QWidget> anchor, std::string title, std::string text)
{
    Navigator *navigator = navigatorOf(anchor, title);
    auto *dialog = new DialogFrame(QString::fromStdString(title), QSize(320, 60));
    dialog->setObjectName(QStringLiteral("treeDeleteDialog"));
    auto *label = new QLabel(QString::fromStdString(text));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    dialog->contentLayout()->addWidget(label);
    QPushButton *cancel =
        dialog->addButton(QStringLiteral("Cancel"), QStringLiteral("treeDeleteCancel"));
    QPushButton *remove = dialog->addButton(QStringLiteral("Delete"),
                                            QStringLiteral("treeDeleteConfirm"),
                                            DialogFrame::ButtonStyle::Raised);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
        if (Navigator *route = Navigator::of(dialog))
            route->pop(false);
    });
    QObject::connect(remove, &QPushButton::clicked, dialog, [dialog] {
        if (Navigator *route = Navigator::of(dialog))
            route->pop(true);
    });
    auto shown = navigator->showDialog(dialog);
    const Json result = co_await shown;
    co_return result.is_boolean() && result.get<bool>();
}

QCoro::Task<std::optional<std::string>> askFolderName(QPointer<QWidget> anchor, std::string title)
{
    Navigator *navigator = navigatorOf(anchor, title);
    auto *dialog = new DialogFrame(QString::fromStdString(title), QSize(320, 70));
    dialog->setObjectName(QStringLiteral("folderNameDialog"));
    QLineEdit *field = addLabelledField(dialog->contentLayout(), QStringLiteral("Folder Name"),
                                        QString(), QStringLiteral("folderNameField"), 0);
    QPushButton *cancel =
        dialog->addButton(QStringLiteral("Cancel"), QStringLiteral("folderNameCancel"));
    QPushButton *create = dialog->addButton(QStringLiteral("Create"),
                                            QStringLiteral("folderNameCreate"),
                                            DialogFrame::ButtonStyle::Raised);
    // A name of blanks only leaves the prompt open.
    const auto submit = [dialog, field] {
        const std::string name = trimmedText(field->text().toStdString());
        if (name.empty())
            return;
        if (Navigator *route = Navigator::of(dialog))
            route->pop(name);
    };
    QObject::connect(create, &QPushButton::clicked, dialog, submit);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, submit);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
        if (Navigator *route = Navigator::of(dialog))
            route->pop();
    });
    auto shown = navigator->showDialog(dialog);
    const Json result = co_await shown;
    if (!result.is_string())
        co_return std::nullopt;
    co_return result.get<std::string>();
}

} // namespace

void installCollectionsTreeDialogs(RuntimeRenderer &renderer, CollectionsTree &tree)
{
    QPointer<QWidget> guard(&renderer);
    CollectionsTreeDialogs &dialogs = tree.dialogs;
    dialogs.confirmDelete = [guard](std::string title, std::string text) {
        return confirmDelete(guard, std::move(title), std::move(text));
    };
    dialogs.askFolderName = [guard](std::string title) {
        return askFolderName(guard, std::move(title));
    };
}

} // namespace ostrevan
