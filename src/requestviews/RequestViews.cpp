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
    ports.showAddHeaderDialog = [this] { return editors._showAddHeaderDialog(); };
    ports.saveActiveRequestToCollection = [this] {
        return collectionsTree._saveActiveRequestToCollection();
    };
    ports.createCollectionWithNameDialog = [this] {
        return collectionDialogs._createCollectionWithNameDialog();
    };
    ports.saveRequestToCollectionDialog = [this] {
        return collectionDialogs._saveRequestToCollectionDialog();
    };
    ports.newRequestTabFast = [this] { return tabs._newRequestTabFast(); };
    ports.syncActiveRequestIntoFastTab = [this] { tabs._syncActiveRequestIntoFastTab(); };
    ports.moveRequestDialog = [this](std::string requestId) {
        return collectionDialogs._moveRequestDialog(std::move(requestId));
    };
}

} // namespace ostrevan
