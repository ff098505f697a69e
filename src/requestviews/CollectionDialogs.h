#pragma once

#include "workspace/ApiRequest.h"

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

class AppState;
class RuntimeRendererState;

// Where a Move or Save dialog puts its request: a collection's top level when `folderId` is
// none, else that folder. No collection means nothing can be confirmed yet.
struct CollectionTarget
{
    std::optional<std::string> collectionId;
    std::optional<std::string> folderId;
};

// The request's current place, else the active collection's top level, else nothing.
CollectionTarget initialCollectionTarget(const AppState &appState, const std::string &requestId);

enum class TargetDialogKind
{
    Move,
    Save
};

// One piece of a target tree, as the dialog draws it. Collections and folders are tiles that
// open and close; a collection's first child is its root row, a folder's first child its action
// row ("Move here" / "Save here"). Requests are not listed.
struct TargetTreeTile
{
    enum class Kind
    {
        Collection,
        Root,
        Folder,
        Action
    };
    Kind kind = Kind::Collection;
    std::string collectionId;
    std::string folderId;
    std::string title;
    std::string subtitle;
    // 0 for collections and root rows, 1 for a collection's own folders (and their action rows),
    // one more per level.
    int depth = 0;
    // The target collection, the target root, the target folder or the target folder's action
    // row.
    bool isTarget = false;
    // Tiles only: what keeps a tile's open state from one drawing to the next, and whether it
    // is open in this drawing.
    std::string identity;
    bool open = false;
    std::vector<TargetTreeTile> children;
};

// The state of one open Move or Save dialog: the chosen target, the overwrite switch, the open
// states of its tiles and the scroll requests of the Save dialog. GUI-free: the dialog widget
// draws tree() after every change and reports taps and open/close clicks back.
class CollectionTargetPicker
{
public:
    // `askCollectionName` is the collection-name dialog of "Create Collection"; `shown` tells
    // whether the renderer that opened the dialog is still shown.
    CollectionTargetPicker(AppState &appState, TargetDialogKind kind, CollectionTarget initial,
                           std::function<QCoro::Task<std::optional<std::string>>()>
                               askCollectionName = {},
                           std::function<bool()> shown = {});

    TargetDialogKind kind() const { return kind_; }
    const CollectionTarget &target() const { return target_; }
    bool overwrite() const { return overwrite_; }
    void setOverwrite(bool on) { overwrite_ = on; }

    // The tree of every collection, read anew from the workspace. A tile seen in the last
    // drawing under the same identity keeps the open state it had; any other tile starts open
    // exactly when it leads to the target. In the Save dialog a tile's identity holds the
    // current target, so a new target closes the tiles off its way again; in the Move dialog
    // tiles keep what the user did with them.
    std::vector<TargetTreeTile> tree();
    // The user opened or closed the tile with this identity.
    void setOpen(const std::string &identity, bool open);
    // A tap on a root row (no folder) or on an action row. In the Save dialog a folder tap also
    // asks for a scroll to the target folder.
    void select(const std::string &collectionId, const std::optional<std::string> &folderId);
    // A tap on any piece of the tree picks the place it shows: a collection's tile or its root
    // row the collection's top level, a folder's tile or its action row that folder. (A tap on
    // a tile's arrow only opens or closes it.)
    void selectTapped(TargetTreeTile::Kind kind, const std::string &collectionId,
                      const std::string &folderId);

    std::string title() const;
    // "Saving to: " and the target's label (Save dialog).
    std::string summaryText() const;
    bool canConfirm() const { return target_.collectionId.has_value(); }
    std::string confirmText() const;

    // True once after the dialog asked for a scroll to the target folder: the first drawing
    // with a target folder, and every tap on a "Save here" row.
    bool takeScrollRequest();

    // "Create Collection": the collection-name dialog, then, for a name that is not blank and
    // while the renderer is shown, a new collection without requests is appended, saved and
    // notified and becomes the target (not the active collection). True when one was made.
    QCoro::Task<bool> createCollection();

private:
    TargetTreeTile collectionTile(const class ApiCollection &collection,
                                  std::map<std::string, bool> &seen) const;
    TargetTreeTile folderTile(const std::string &collectionId, const class ApiFolder &folder,
                              int depth, std::map<std::string, bool> &seen) const;
    bool openFor(const std::string &identity, bool initially,
                 std::map<std::string, bool> &seen) const;
    std::string targetKey() const;

    AppState &appState;
    TargetDialogKind kind_;
    CollectionTarget target_;
    bool overwrite_ = false;
    std::map<std::string, bool> openStates;
    bool scrolledOnce = false;
    bool scrollRequested = false;
    std::function<QCoro::Task<std::optional<std::string>>()> askCollectionName;
    std::function<bool()> shown;
};

using CollectionTargetPickerPtr = std::shared_ptr<CollectionTargetPicker>;

// The dialogs as the widget that shows the renderer draws them, modal over its window. Until it
// installs them they fail with "<what> is not available in this view".
struct CollectionDialogPorts
{
    // "New Collection": the trimmed name after "Create", none after "Cancel".
    std::function<QCoro::Task<std::optional<std::string>>()> askCollectionName;
    // The Move or Save dialog over the picker: true from its confirming button, false otherwise.
    std::function<QCoro::Task<bool>(CollectionTargetPickerPtr)> chooseTarget;
};

CollectionDialogPorts unavailableCollectionDialogPorts();

// The dialogs of one renderer that place requests and collections in the workspace.
class CollectionDialogs
{
public:
    explicit CollectionDialogs(RuntimeRendererState &state);
    ~CollectionDialogs();

    CollectionDialogPorts dialogs;

    // Moves the stored request with this id to the target chosen in the Move Request dialog.
    QCoro::Task<> moveRequestDialog(std::string requestId);
    // Saves the active request (as it is when the dialog opens) to the target chosen in the
    // Save Request dialog; without an active request nothing happens.
    QCoro::Task<> saveRequestToCollectionDialog();
    // Creates a collection (active, with one new request) by the name of the collection-name
    // dialog.
    QCoro::Task<> createCollectionWithNameDialog();

private:
    CollectionTargetPickerPtr picker(TargetDialogKind kind, const std::string &requestId);

    RuntimeRendererState &state;
    // Cleared when this object goes: the flows check it after every wait.
    std::shared_ptr<bool> alive;
};

} // namespace ostrevan
