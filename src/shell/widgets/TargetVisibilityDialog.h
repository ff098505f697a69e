#pragma once

#include "common/Json.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ostrevan {

class RuntimeShell;

// "Show / Hide UI": the target ids of a definition and of the UI target registry, with their
// classes, filtered by the text field; a row hides or shows its target with one click. The rows
// are made afresh at every change (the registry is read anew, the definition stays the one the
// dialog was opened with). Shown as a dialog route; "Close" ends the route.
class TargetVisibilityDialog : public QFrame
{
    Q_OBJECT

public:
    TargetVisibilityDialog(RuntimeShell &shell, Json definition, QWidget *parent = nullptr);

    QLineEdit *filterField() const { return filter; }
    // The ids of the rows shown now.
    QStringList shownIds() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildContent();
    QWidget *row(const std::string &id, const std::vector<std::string> &classes, bool hidden);

    RuntimeShell &shell;
    Json definition;
    QLineEdit *filter;
    QScrollArea *scroll;
    QWidget *rows = nullptr;
    QPushButton *showAllButton;
    QPushButton *closeButton;
};

} // namespace ostrevan
