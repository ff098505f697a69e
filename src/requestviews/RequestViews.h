#pragma once

#include "requestviews/CollectionDialogs.h"
#include "requestviews/CollectionsTree.h"
#include "requestviews/RequestEditors.h"
#include "requestviews/RequestTabs.h"
#include "requestviews/ResponseViewer.h"

namespace ostrevan {

class ActionRuntime;
class RuntimeRendererState;

// The request views of one renderer: the response viewer, the body and headers editors, the
// request tabs, the collections tree and the collection dialogs. Made by the composition root
// for a renderer and its action runtime: they register their node types with the renderer and
// answer the action runtime's ports for the request tabs, the add-header dialog and the
// collection dialogs. They live as long as that renderer.
class RequestViews
{
public:
    RequestViews(RuntimeRendererState &renderer, ActionRuntime &actions);

    ResponseViewer responseViewer;
    RequestEditors editors;
    RequestTabs tabs;
    CollectionsTree collectionsTree;
    CollectionDialogs collectionDialogs;
};

} // namespace ostrevan
