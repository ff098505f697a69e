#pragma once

#include "uikit/ActionNavigator.h"

#include <QCoroTask>
#include <QFrame>
#include <QPointer>

#include <string>

class QLabel;
class QPushButton;

namespace ostrevan {

class Navigator;

// The handle through which node actions pop a route stack of the window.
class NavigatorHandle : public ActionNavigator
{
public:
    explicit NavigatorHandle(Navigator *navigator);

    bool mounted() const override;
    bool canPop() const override;
    void pop() override;

private:
    QPointer<Navigator> navigator;
};

// The route stack nearest to `widget` as a handle; none when the widget is in no window that
// has one.
ActionNavigatorPtr actionNavigatorFor(QWidget *widget);

// Takes the keyboard focus away, then pops the top route of the navigator nearest to `context`
// when it has a dialog to pop. Does nothing more when the context is gone.
void closeWithoutSaving(QWidget *context);

// A titled text (selectable, in a vertically scrolling area) with one button "Close": the
// message dialog of actions and the list of rules that failed validation.
class MessageDialog : public QFrame
{
    Q_OBJECT

public:
    MessageDialog(const QString &title, const QString &message, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return title; }
    QLabel *messageLabel() const { return message; }
    QPushButton *closeButton() const { return close; }

private:
    QLabel *title;
    QLabel *message;
    QPushButton *close;
};

// Shows a MessageDialog as a dialog route of the window around `anchor`; completes when it is
// gone (closed by its button, a click outside it or Escape). Fails when the anchor is in no
// window with a route stack.
QCoro::Task<> showMessageDialog(QPointer<QWidget> anchor, std::string title, std::string message);

} // namespace ostrevan
