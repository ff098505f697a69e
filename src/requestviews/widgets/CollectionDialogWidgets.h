#pragma once

#include "uikit/widgets/DialogFrame.h"
#include "requestviews/CollectionDialogs.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrevan {

class CollectionDialogs;
class RuntimeRenderer;

// "New Collection": one field "Collection Name", "Cancel" and "Create"; Enter in the field acts
// as "Create". The route ends with the trimmed name, or with nothing.
class CreateCollectionDialog : public DialogFrame
{
    Q_OBJECT

public:
    explicit CreateCollectionDialog(QWidget *parent = nullptr);

    QLineEdit *nameField() const { return field; }
    // "Create": a blank name does nothing; otherwise the focus is taken away and the route ends
    // with the trimmed name.
    void saveAndClose();
    // "Cancel": the focus is taken away and the route ends with nothing.
    void closeWithoutSaving();

private:
    QLineEdit *field;
};

// The Move Request and Save Request dialogs: a tree of every collection with its root and its
// folders, drawn from the picker after every change. The route ends with true from the
// confirming button, with false from "Cancel" (anything else counts as false too).
class CollectionTargetDialog : public DialogFrame
{
    Q_OBJECT

public:
    explicit CollectionTargetDialog(CollectionTargetPickerPtr picker, QWidget *parent = nullptr);

    QTreeWidget *tree() const { return tree_; }
    QPushButton *confirmButton() const { return confirm; }
    // Save dialog only (null in the Move dialog).
    QLabel *summaryLabel() const { return summary; }
    QPushButton *createCollectionButton() const { return create; }
    QCheckBox *overwriteSwitch() const { return overwriteBox; }
    // The tree item drawn for a collection tile, a folder tile, a root row ("" folder) or an
    // action row; null when not drawn.
    QTreeWidgetItem *tileItem(const std::string &collectionId, const std::string &folderId) const;
    QTreeWidgetItem *rowItem(const std::string &collectionId, const std::string &folderId) const;
    // Draws the dialog again from the picker and the workspace.
    void redraw();

Q_SIGNALS:
    // After a scroll to the target folder was started.
    void scrolledToTarget();

private:
    void addTiles(QTreeWidgetItem *parent, const std::vector<TargetTreeTile> &tiles);
    void scrollToTargetFolder();
    void runCreateCollection();

    CollectionTargetPickerPtr picker;
    QTreeWidget *tree_;
    QPushButton *confirm;
    QLabel *summary = nullptr;
    QPushButton *create = nullptr;
    QCheckBox *overwriteBox = nullptr;
    bool drawing = false;
};

// Shows the dialogs as routes of the window around `anchor`; fail when it is in no window with a
// route stack.
QCoro::Task<std::optional<std::string>> askCollectionName(QPointer<QWidget> anchor);
QCoro::Task<bool> chooseCollectionTarget(QPointer<QWidget> anchor,
                                         CollectionTargetPickerPtr picker);

// Gives the renderer's collection dialogs these dialogs, over the renderer's window.
void installCollectionDialogs(RuntimeRenderer &renderer, CollectionDialogs &collectionDialogs);

} // namespace ostrevan
