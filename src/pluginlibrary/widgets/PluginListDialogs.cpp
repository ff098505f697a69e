#include "common/Failure.h"
#include "pluginlibrary/PluginListPanel.h"
#include "pluginlibrary/widgets/PluginLibraryWidgets.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "uikit/widgets/AppIcons.h"
#include "uikit/widgets/DialogFrame.h"
#include "uikit/widgets/Navigator.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

// The dialogs of the plugin list, as routes of the window's navigator: the plugin view with its
// Manifest and Source tabs, the source editor of Edit and Create, and the delete confirmation.

namespace ostrevan {
namespace {

Navigator *navigatorOf(const QPointer<QWidget> &anchor, const std::string &title)
{
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"" + title + "\" cannot be shown outside a window");
    return navigator;
}

QFont sourceFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(12);
    return font;
}

QPlainTextEdit *sourceField(const std::string &text, bool readOnly, const QString &objectName)
{
    auto *field = new QPlainTextEdit(QString::fromStdString(text));
    field->setObjectName(objectName);
    field->setFont(sourceFont());
    field->setReadOnly(readOnly);
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    field->setTabChangesFocus(false);
    if (readOnly)
        field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return field;
}

void popWith(QWidget *dialog, Json result)
{
    if (Navigator *route = Navigator::of(dialog))
        route->pop(std::move(result));
}

QCoro::Task<> showReadPlugin(QPointer<QWidget> anchor, std::string title, std::string manifest,
                             std::string source)
{
    Navigator *navigator = navigatorOf(anchor, title);
    auto *dialog = new DialogFrame(QString::fromStdString(title), QSize(820, 560));
    dialog->setObjectName(QStringLiteral("readPluginDialog"));
    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("readPluginTabs"));
    tabs->addTab(sourceField(manifest, true, QStringLiteral("pluginManifestText")),
                 QStringLiteral("Manifest"));
    tabs->addTab(sourceField(source, true, QStringLiteral("pluginSourceText")),
                 QStringLiteral("Source"));
    dialog->contentLayout()->addWidget(tabs);
    QPushButton *close =
        dialog->addButton(QStringLiteral("Close"), QStringLiteral("readPluginClose"));
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { popWith(dialog, nullptr); });
    auto shown = navigator->showDialog(dialog);
    co_await shown;
}

QCoro::Task<std::optional<std::string>> editSource(QPointer<QWidget> anchor,
                                                   PluginSourceEditor editor)
{
    Navigator *navigator = navigatorOf(anchor, editor.title);
    auto *dialog =
        new DialogFrame(QString::fromStdString(editor.title), QSize(editor.width, editor.height));
    dialog->setObjectName(QStringLiteral("pluginSourceDialog"));
    auto *label = new QLabel(QStringLiteral("Plugin Source"));
    dialog->contentLayout()->addWidget(label);
    QPlainTextEdit *field = sourceField(editor.text, false, QStringLiteral("pluginSourceEditor"));
    dialog->contentLayout()->addWidget(field, 1);
    QPushButton *cancel =
        dialog->addButton(QStringLiteral("Cancel"), QStringLiteral("pluginSourceCancel"));
    QPushButton *confirm =
        dialog->addButton(QString::fromStdString(editor.confirmText),
                          QStringLiteral("pluginSourceConfirm"), DialogFrame::ButtonStyle::Raised);
    confirm->setIcon(appIcon(editor.confirmIcon == "save" ? "save" : "add_box"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { popWith(dialog, nullptr); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, field] {
        popWith(dialog, Json{{"text", field->toPlainText().toStdString()}});
    });
    field->setFocus();
    auto shown = navigator->showDialog(dialog);
    const Json result = co_await shown;
    if (!result.is_object())
        co_return std::nullopt;
    co_return lenientText(result, "text");
}

QCoro::Task<bool> confirmDelete(QPointer<QWidget> anchor, std::string title, std::string text)
{
    Navigator *navigator = navigatorOf(anchor, title);
    auto *dialog = new DialogFrame(QString::fromStdString(title), QSize(320, 60));
    dialog->setObjectName(QStringLiteral("deletePluginDialog"));
    auto *label = new QLabel(QString::fromStdString(text));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    dialog->contentLayout()->addWidget(label);
    QPushButton *cancel =
        dialog->addButton(QStringLiteral("Cancel"), QStringLiteral("deletePluginCancel"));
    QPushButton *remove =
        dialog->addButton(QStringLiteral("Delete"), QStringLiteral("deletePluginConfirm"),
                          DialogFrame::ButtonStyle::Raised);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { popWith(dialog, false); });
    QObject::connect(remove, &QPushButton::clicked, dialog, [dialog] { popWith(dialog, true); });
    auto shown = navigator->showDialog(dialog);
    const Json result = co_await shown;
    co_return result.is_boolean() && result.get<bool>();
}

} // namespace

void installPluginListDialogs(RuntimeRenderer &renderer, PluginListPanel &panel)
{
    QPointer<QWidget> guard(&renderer);
    PluginListDialogs &dialogs = panel.dialogs;
    dialogs.showReadPlugin = [guard](std::string title, std::string manifest, std::string source) {
        return showReadPlugin(guard, std::move(title), std::move(manifest), std::move(source));
    };
    dialogs.editSource = [guard](PluginSourceEditor editor) {
        return editSource(guard, std::move(editor));
    };
    dialogs.confirmDelete = [guard](std::string title, std::string text) {
        return confirmDelete(guard, std::move(title), std::move(text));
    };
}

} // namespace ostrevan
