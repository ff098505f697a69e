#pragma once

#include "automation/InspectorSheet.h"
#include "uikit/widgets/DialogFrame.h"

#include <QCoroTask>
#include <QPointer>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ostrevan {

class ComponentInspector;
class RuntimeRenderer;

// "Component Inspect": the sheet of one inspected control, 720 wide and scrolling vertically;
// the identity rows, "Node Fields", the "AI Builder Prompt", the "Property" / "New value" editor,
// the six command bodies and the "Raw Node" editor; buttons "Copy All", "Update" and "Close".
// It owns its three text fields; everything else it shows was computed when it opened.
class ComponentInspectDialog : public DialogFrame
{
    Q_OBJECT

public:
    ComponentInspectDialog(ComponentInspector &inspector, InspectorSheet sheet,
                           QWidget *parent = nullptr);

    const InspectorSheet &sheet() const { return sheet_; }
    QLineEdit *propertyField() const { return property; }
    QLineEdit *valueField() const { return value; }
    QPlainTextEdit *rawField() const { return raw; }
    QPushButton *updateButton() const { return update; }
    QPushButton *saveRawButton() const { return saveRaw; }

    // "Update" (also Enter in either field) and "Save Raw Node"; each completes when its steps
    // have. A failure is shown as the message at the bottom of the window.
    QCoro::Task<> runUpdate();
    QCoro::Task<> runSaveRaw();

Q_SIGNALS:
    // After an Update or a raw save has ended, while the dialog is open.
    void editFinished();

private:
    ComponentInspector &inspector;
    InspectorSheet sheet_;
    QLineEdit *property;
    QLineEdit *value;
    QPlainTextEdit *raw;
    QPushButton *update;
    QPushButton *saveRaw;
};

// Opens the dialog over the renderer's window whenever "Inspect" is chosen on one of its
// targets, and shows the inspector's messages at the bottom of that window.
void attachComponentInspector(RuntimeRenderer &renderer, ComponentInspector &inspector);

} // namespace ostrevan
