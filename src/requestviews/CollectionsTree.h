#pragma once

#include "common/Json.h"
#include "runtime/ViewNode.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

class ShownNode;
struct NodeBuildContext;
class NodeTypeRegistry;
class RuntimeRendererState;
struct ActionRuntimePorts;
struct TextStyle;

// The dialogs of the collections tree, as the widget that shows the renderer draws them: modal,
// waited for; any way of closing them other than their confirming button counts as "Cancel".
// Until that widget installs them they fail with "<what> is not available in this view".
struct CollectionsTreeDialogs
{
    // "Cancel" and "Delete": true after "Delete".
    std::function<QCoro::Task<bool>(std::string title, std::string text)> confirmDelete;
    // One field "Folder Name", "Cancel" and "Create": the trimmed, non-empty name after
    // "Create" (or Enter); none after "Cancel".
    std::function<QCoro::Task<std::optional<std::string>>(std::string title)> askFolderName;
};

CollectionsTreeDialogs unavailableCollectionsTreeDialogs();

// The view of the requestList node: every collection with its folders and requests as tiles in
// one accordion, each tile a UI target ("collection.", "folder.", "request." + model id). Open
// tiles are kept in the plugin data entries "collectionExpansionState" and
// "folderExpansionState" (maps of id to true), saved with the workspace.
class CollectionsTree
{
public:
    CollectionsTree(RuntimeRendererState &state, ActionRuntimePorts &ports);
    ~CollectionsTree();

    ViewNode requestList(const ShownNode &node, NodeBuildContext &context);

    // A tile's chevron: stores the open state and draws the tree again.
    QCoro::Task<> setTileOpen(std::string tileKind, std::string id, bool open);
    // A tile's row or button: "select", "newFolder", "newSubfolder", "deleteCollection",
    // "deleteFolder", "deleteRequest", "moveRequest", with the model id and the name the tile
    // shows (which the confirmations quote).
    QCoro::Task<> tileAction(std::string action, std::string id, std::string shownName);
    void tileActionInBackground(std::string action, std::string id, std::string shownName);
    void setTileOpenInBackground(std::string tileKind, std::string id, bool open);

    QCoro::Task<std::optional<std::string>> promptForName(std::string title);
    // Appends a copy of the active request to the first collection.
    QCoro::Task<> saveActiveRequestToCollection();

    CollectionsTreeDialogs dialogs;

private:
    QCoro::Task<> deleteCollection(std::string id, std::string shownName);
    QCoro::Task<> deleteFolder(std::string id, std::string shownName);
    QCoro::Task<> deleteRequest(std::string id, std::string shownName);
    QCoro::Task<> newFolder(std::string collectionId, std::optional<std::string> parentFolderId,
                            std::string title);

    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
    std::shared_ptr<bool> alive;
};

// The requestList node: the collections tree of `tree`.
void registerCollectionsTreeNodeTypes(NodeTypeRegistry &registry, CollectionsTree &tree);

} // namespace ostrevan
