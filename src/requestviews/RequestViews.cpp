#include "requestviews/RequestViews.h"

#include "actions/ActionRuntime.h"
#include "runtime/RuntimeRendererState.h"

namespace ostrevan {

RequestViews::RequestViews(RuntimeRendererState &renderer, ActionRuntime &actions)
    : responseViewer(renderer), editors(renderer, actions.ports), tabs(renderer),
      collectionsTree(renderer, actions.ports), collectionDialogs(renderer)
{
    NodeTypeRegistry &types = renderer.nodeTypes();
    registerResponseViewerNodeTypes(types, responseViewer);
    registerRequestEditorNodeTypes(types, editors);
    registerRequestTabsNodeTypes(types, tabs);
    registerCollectionsTreeNodeTypes(types, collectionsTree);

    ActionRuntimePorts &ports = actions.ports;
    ports.showAddHeaderDialog = [this] { return editors.showAddHeaderDialog(); };
    ports.saveActiveRequestToCollection = [this] {
        return collectionsTree.saveActiveRequestToCollection();
    };
    ports.createCollectionWithNameDialog = [this] {
        return collectionDialogs.createCollectionWithNameDialog();
    };
    ports.saveRequestToCollectionDialog = [this] {
        return collectionDialogs.saveRequestToCollectionDialog();
    };
    ports.newRequestTabFast = [this] { return tabs.newRequestTabFast(); };
    ports.syncActiveRequestIntoFastTab = [this] { tabs.syncActiveRequestIntoFastTab(); };
    ports.moveRequestDialog = [this](std::string requestId) {
        return collectionDialogs.moveRequestDialog(std::move(requestId));
    };
}

} // namespace ostrevan
