#pragma once

namespace ostrevan {

class CollectionsTree;
class RequestEditors;
class RequestTabs;
class RequestViews;
class ResponseViewer;
class RuntimeRenderer;
class ViewWidgetRegistry;

// Gives a renderer the widget side of its request views: the widgets of their view kinds and
// the dialogs they ask for (add header, JSON text, folder names, deletes, collection targets).
void attachRequestViewWidgets(RuntimeRenderer &renderer, RequestViews &views);

// The widget factories of each view, one file each.
void registerResponseViewerWidgets(ViewWidgetRegistry &registry, ResponseViewer &viewer);
void registerRequestEditorWidgets(ViewWidgetRegistry &registry, RequestEditors &editors);
void registerCollectionsTreeWidgets(ViewWidgetRegistry &registry, CollectionsTree &tree);
void registerRequestTabsWidgets(ViewWidgetRegistry &registry, RequestTabs &tabs);

} // namespace ostrevan
