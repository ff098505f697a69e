#include "requestviews/widgets/RequestEditorDialogWidgets.h"

#include "uikit/widgets/ActionDialogs.h"
#include "common/Failure.h"
#include "requestviews/RequestEditors.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "uikit/widgets/Navigator.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace ostrevan {
namespace {

constexpr QSize keyValueContentSize(360, 120);
constexpr QSize jsonTextContentSize(560, 420);

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

// An outlined text field with its label above it.
QLineEdit *labelledField(QVBoxLayout *into, const std::string &label, const QString &objectName)
{
    auto *caption = new QLabel(qText(label));
    caption->setTextFormat(Qt::PlainText);
    QFont small = caption->font();
    small.setPixelSize(12);
    caption->setFont(small);
    into->addWidget(caption);
    auto *field = new QLineEdit;
    field->setObjectName(objectName);
    field->setStyleSheet(QStringLiteral("QLineEdit { padding: 6px 8px; border: 1px solid "
                                        "palette(mid); border-radius: 4px; }"));
    into->addWidget(field);
    return field;
}

Navigator *navigatorOf(const QPointer<QWidget> &anchor, const std::string &title)
{
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"" + title + "\" cannot be shown outside a window");
    return navigator;
}

} // namespace

KeyValueDialog::KeyValueDialog(const KeyValueDialogRequest &request, QWidget *parent)
    : DialogFrame(qText(request.title), keyValueContentSize, parent)
{
    setObjectName(QStringLiteral("keyValueDialog"));
    const bool card = request.spacing == KeyValueDialogRequest::Spacing::Card;
    QVBoxLayout *content = contentLayout();
    content->setSpacing(2);
    key = labelledField(content, request.keyLabel, QStringLiteral("keyValueDialogKey"));
    if (card)
        content->addSpacing(8);
    value = labelledField(content, request.valueLabel, QStringLiteral("keyValueDialogValue"));
    content->addStretch(1);

    QPushButton *cancel =
        addButton(QStringLiteral("Cancel"), QStringLiteral("keyValueDialogCancel"));
    QPushButton *add =
        addButton(QStringLiteral("Add"), QStringLiteral("keyValueDialogAdd"), ButtonStyle::Raised);
    connect(cancel, &QPushButton::clicked, this, [this, card] {
        if (card) {
            closeWithoutSaving(this);
        } else if (Navigator *navigator = Navigator::of(this)) {
            navigator->pop();
        }
    });
    connect(add, &QPushButton::clicked, this, [this] {
        const Json result{{"key", key->text().toStdString()},
                          {"value", value->text().toStdString()}};
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop(result);
    });
    connect(key, &QLineEdit::returnPressed, value, [this] { value->setFocus(); });
    connect(value, &QLineEdit::returnPressed, add, &QPushButton::click);
}

JsonTextDialog::JsonTextDialog(const JsonTextDialogRequest &request, QWidget *parent)
    : DialogFrame(qText(request.title), jsonTextContentSize, parent)
{
    setObjectName(QStringLiteral("jsonTextDialog"));
    auto *label = new QLabel(qText(request.label));
    label->setTextFormat(Qt::PlainText);
    contentLayout()->addWidget(label);
    text = new QPlainTextEdit(qText(request.text));
    text->setObjectName(QStringLiteral("jsonTextDialogText"));
    text->setPlaceholderText(qText(request.hint));
    text->setTabChangesFocus(false);
    text->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); "
                                       "border-radius: 4px; }"));
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    contentLayout()->addWidget(text, 1);

    QPushButton *cancel =
        addButton(QStringLiteral("Cancel"), QStringLiteral("jsonTextDialogCancel"));
    QPushButton *apply = addButton(QStringLiteral("Apply"), QStringLiteral("jsonTextDialogApply"),
                                   ButtonStyle::Raised);
    const auto close = [this](bool applied) {
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop(applied);
    };
    connect(cancel, &QPushButton::clicked, this, [close] { close(false); });
    connect(apply, &QPushButton::clicked, this, [close] { close(true); });
}

QCoro::Task<std::optional<KeyValueText>> askKeyValue(QPointer<QWidget> anchor,
                                                     KeyValueDialogRequest request)
{
    Navigator *navigator = navigatorOf(anchor, request.title);
    auto *dialog = new KeyValueDialog(request);
    auto shown = navigator->showDialog(dialog);
    const Json result = co_await shown;
    if (!result.is_object())
        co_return std::nullopt;
    co_return KeyValueText{lenientText(result, "key"), lenientText(result, "value")};
}

QCoro::Task<std::optional<std::string>> editJsonText(QPointer<QWidget> anchor,
                                                     JsonTextDialogRequest request)
{
    Navigator *navigator = navigatorOf(anchor, request.title);
    auto *dialog = new JsonTextDialog(request);
    // Every edit replaces the text to apply; the dialog is gone by the time the route ends.
    auto edited = std::make_shared<std::string>(request.text);
    QObject::connect(dialog->editor(), &QPlainTextEdit::textChanged, dialog,
                     [dialog, edited] { *edited = dialog->editor()->toPlainText().toStdString(); });
    auto shown = navigator->showDialog(dialog);
    const Json result = co_await shown;
    if (!result.is_boolean() || !result.get<bool>())
        co_return std::nullopt;
    co_return *edited;
}

void installRequestEditorDialogs(RuntimeRenderer &renderer, RequestEditors &editors)
{
    QPointer<QWidget> guard(&renderer);
    RequestEditorDialogs &dialogs = editors.dialogs;
    dialogs.askKeyValue = [guard](KeyValueDialogRequest request) {
        return askKeyValue(guard, std::move(request));
    };
    dialogs.editJsonText = [guard](JsonTextDialogRequest request) {
        return editJsonText(guard, std::move(request));
    };
}

} // namespace ostrevan
