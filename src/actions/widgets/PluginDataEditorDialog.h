#pragma once

#include "uikit/widgets/DialogFrame.h"
#include "common/Json.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QPlainTextEdit;
class QScrollArea;

namespace ostrevan {

class AppState;
class PluginDataEditor;

// The transient message at the bottom of the window of the renderer that opened a dialog; it
// shows nothing once that renderer is gone.
using TransientMessage = std::function<void(std::string text)>;

// The variables of a plugin data entry, one row each (a "Key" and a "Value" field and a button
// that deletes the row), with "Add Variable", "JSON" (the raw JSON view of the whole entry) and
// the actions "Cancel" and "Save", which end the route with false and true.
class PluginDataVariablesDialog : public DialogFrame
{
    Q_OBJECT

public:
    PluginDataVariablesDialog(std::shared_ptr<PluginDataEditor> editor,
                              TransientMessage showTransientMessage, QWidget *parent = nullptr);

    // Shows the raw JSON dialog over this one; true when its edited JSON was applied to the
    // working state.
    QCoro::Task<bool> editRawJson();

private:
    // Makes every row afresh from the working state, and the title with it.
    void redraw();
    void close(bool saved);

    std::shared_ptr<PluginDataEditor> editor;
    TransientMessage showTransientMessage;
    QScrollArea *rowsArea;
};

// The whole entry as editable JSON text ("Raw JSON"), with "Cancel" and "Apply JSON", which end
// the route with false and true.
class RawJsonDialog : public DialogFrame
{
    Q_OBJECT

public:
    explicit RawJsonDialog(const QString &rawText, QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return text; }
    // The text as last edited.
    std::string rawText() const;

private:
    QPlainTextEdit *text;
};

// Opens the plugin data editor of an editPluginData action over the window around `anchor` and
// completes once it is closed; on Save the entry is written under the action's key (merged one
// level deep into what is there, with notification). Fails before any dialog is shown when the
// action cannot be edited or `anchor` is in no window with a route stack.
QCoro::Task<> editPluginDataDialog(QPointer<QWidget> anchor, AppState &appState, Json action,
                                    TransientMessage showTransientMessage);

} // namespace ostrevan
