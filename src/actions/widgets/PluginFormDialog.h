#pragma once

#include "uikit/widgets/DialogFrame.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <string>

class QScrollArea;

namespace ostrevan {

class PluginForm;

// A plugin's form: one control per field of the form, in a vertically scrolling list, editing
// the form's working state, with "Cancel" and the save button (the form's submit text, disabled
// without a submit command), which end the route with false and true.
class PluginFormDialog : public DialogFrame
{
    Q_OBJECT

public:
    explicit PluginFormDialog(std::shared_ptr<PluginForm> form, QWidget *parent = nullptr);

private:
    // Draws every field afresh from the working state.
    void redraw();
    void close(bool saved);

    std::shared_ptr<PluginForm> form;
    QScrollArea *fieldsArea;
};

// Shows a plugin form over the window around `anchor` and completes with true when the user
// saved it; Cancel, a click outside and Escape give false. Fails when the anchor is in no window
// with a route stack.
QCoro::Task<bool> showPluginFormDialog(QPointer<QWidget> anchor, std::shared_ptr<PluginForm> form);

} // namespace ostrevan
