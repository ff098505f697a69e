#pragma once

#include "common/Json.h"
#include "plugins/PluginPackage.h"
#include "runtime/ViewNode.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ostrevan {

class NodeTypeRegistry;
class RuntimeRendererState;
class ShownNode;
struct ActionRuntimePorts;
struct NodeBuildContext;

// A source editor dialog: a monospace multi-line field labelled "Plugin Source" in a box of the
// given size, "Cancel" and the confirming button.
struct PluginSourceEditor
{
    std::string title;
    std::string confirmText; // "Update" or "Create"
    std::string confirmIcon; // "save" or "add"
    int width = 0;
    int height = 0;
    std::string text;
};

// The dialogs of the plugin list, as the widget that shows the renderer draws them: modal and
// waited for; any way of closing them other than the confirming button counts as "Cancel".
// Until that widget installs them they fail with "<what> is not available in this view".
struct PluginListDialogs
{
    // View: the plugin's name as title, tabs "Manifest" (the JSON text) and "Source", "Close".
    std::function<QCoro::Task<>(std::string title, std::string manifest, std::string source)>
        showReadPlugin;
    // The field's whole text after the confirming button; none after "Cancel".
    std::function<QCoro::Task<std::optional<std::string>>(PluginSourceEditor editor)> editSource;
    // "Cancel" and "Delete": true after "Delete".
    std::function<QCoro::Task<bool>(std::string title, std::string text)> confirmDelete;
};

PluginListDialogs unavailablePluginListDialogs();

// The view of the pluginList node: the node's own children (the buttons of the base
// definition), the places of the recorder controls and of the AI builder entry, the plugin
// search, the plugins found by the last directory scan and the installed plugins with their
// switches and dialogs, all in the section "pluginsAccordion". One per renderer; the search
// text and the switches in flight are this renderer's own.
//
// The installed plugins shown are the last list the plugin host published (its list when the
// panel is first built).
class PluginListPanel
{
public:
    PluginListPanel(RuntimeRendererState &state, ActionRuntimePorts &ports);
    ~PluginListPanel();

    ViewNode pluginList(const ShownNode &node, NodeBuildContext &context);

    // The places of features drawn in the panel by others: the recorder controls (right after
    // the child "uploadPluginButton") and the AI builder entry (after the children). Unset, the
    // places draw nothing.
    std::function<std::optional<ViewNode>(NodeBuildContext &context)> workflowRecorderControls;
    std::function<std::optional<ViewNode>(NodeBuildContext &context)> aiPluginBuilderToggle;

    // --- The search ---------------------------------------------------------------------------
    const std::string &searchQuery() const { return searchQuery_; }
    // Stores the text as typed and draws the panel again.
    void setSearchQuery(const std::string &query);

    // --- What the panel's controls do ---------------------------------------------------------
    // A scanned file's Install: the host's install by path, whose answer is shown.
    QCoro::Task<> installScannedPlugin(std::string path, std::string mainJs);
    // The enable switch: the plugin's switch gives way to a progress mark until the host is done;
    // a second change meanwhile is ignored.
    QCoro::Task<> togglePlugin(std::string id);
    bool isToggling(const std::string &id) const { return togglingPluginIds.count(id) > 0; }
    QCoro::Task<> showReadPluginDialog(std::string id);
    QCoro::Task<> showUpdatePluginDialog(std::string id);
    QCoro::Task<> deletePluginWithConfirm(std::string id);
    QCoro::Task<> showCreatePluginDialog();
    // The same, for a widget's press: failures reach the debug log.
    void runInBackground(QCoro::Task<> work, std::string what);

    // The plugins as the panel shows them.
    const PluginList &plugins();

    PluginListDialogs dialogs;

private:
    void scheduleAutomaticRescan();
    QCoro::Task<> runAutomaticRescan();
    PluginPackagePtr pluginById(const std::string &id);
    void showMessage(const std::string &text);
    ViewNode scannedPluginsAccordion(const std::string &query, NodeBuildContext &context);
    ViewNode installedPluginsAccordion(const std::string &query, NodeBuildContext &context);
    ViewNode installedPluginRow(const PluginPackage &plugin, NodeBuildContext &context);

    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
    std::string searchQuery_;
    std::set<std::string> togglingPluginIds;
    std::optional<PluginList> published;
    bool rescanScheduled = false;
    // The receiver of the host's plugin list and of the after-frame rescan; gone with the panel.
    QObject receiver;
    std::shared_ptr<bool> alive;
};

// The pluginList node: the panel of `list`.
void registerPluginListNodeTypes(NodeTypeRegistry &registry, PluginListPanel &panel);

} // namespace ostrevan
