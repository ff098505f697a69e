#pragma once

#include "uikit/widgets/DialogFrame.h"

#include <QCoroTask>
#include <QPointer>

#include <string>

namespace ostrevan {

class PlainTextViewer;

// "Response JSON": the whole response as JSON in a read-only, outlined text field labelled
// "Response JSON", 640 by 460, with one action, "Close".
class ResponseJsonDialog : public DialogFrame
{
    Q_OBJECT

public:
    explicit ResponseJsonDialog(const QString &text, QWidget *parent = nullptr);

    PlainTextViewer *textView() const { return view; }

private:
    PlainTextViewer *view;
};

// Shows the dialog with `text` as a dialog route of the window around `anchor`; completes when
// it is gone. Fails when the anchor is in no window with a route stack.
QCoro::Task<> showResponseJsonDialog(QPointer<QWidget> anchor, std::string text);

} // namespace ostrevan
