#include "requestviews/widgets/RequestViewWidgets.h"

#include "requestviews/RequestViews.h"
#include "requestviews/widgets/CollectionDialogWidgets.h"
#include "requestviews/widgets/CollectionsTreeDialogs.h"
#include "requestviews/widgets/RequestEditorDialogWidgets.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"

namespace ostrevan {

void attachRequestViewWidgets(RuntimeRenderer &renderer, RequestViews &views)
{
    ViewWidgetRegistry &widgets = renderer.host().factories();
    registerResponseViewerWidgets(widgets, views.responseViewer);
    registerRequestEditorWidgets(widgets, views.editors);
    registerCollectionsTreeWidgets(widgets, views.collectionsTree);
    registerRequestTabsWidgets(widgets, views.tabs);
    installRequestEditorDialogs(renderer, views.editors);
    installCollectionsTreeDialogs(renderer, views.collectionsTree);
    installCollectionDialogs(renderer, views.collectionDialogs);
}

} // namespace ostrevan
