#pragma once

#include "uikit/widgets/DialogFrame.h"
#include "requestviews/RequestEditorDialogs.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace ostrevan {

class RequestEditors;
class RuntimeRenderer;

// Two labelled text fields, "Cancel" and "Add": the add dialogs of the body and headers editors
// and the core "Add Header" dialog. "Add" ends the route with {key, value} as typed; "Cancel"
// with nothing.
class KeyValueDialog : public DialogFrame
{
    Q_OBJECT

public:
    explicit KeyValueDialog(const KeyValueDialogRequest &request, QWidget *parent = nullptr);

    QLineEdit *keyField() const { return key; }
    QLineEdit *valueField() const { return value; }

private:
    QLineEdit *key;
    QLineEdit *value;
};

// A multi-line, outlined text field with its label and hint, "Cancel" and "Apply", which end
// the route with false and true.
class JsonTextDialog : public DialogFrame
{
    Q_OBJECT

public:
    explicit JsonTextDialog(const JsonTextDialogRequest &request, QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return text; }

private:
    QPlainTextEdit *text;
};

// Shows the dialogs as routes of the window around `anchor` and completes once they are gone.
// Fail when the anchor is in no window with a route stack.
QCoro::Task<std::optional<KeyValueText>> askKeyValue(QPointer<QWidget> anchor,
                                                     KeyValueDialogRequest request);
QCoro::Task<std::optional<std::string>> editJsonText(QPointer<QWidget> anchor,
                                                     JsonTextDialogRequest request);

// Gives the renderer's body and headers editors these dialogs, over the renderer's window.
void installRequestEditorDialogs(RuntimeRenderer &renderer, RequestEditors &editors);

} // namespace ostrevan
