/*
 * Draws the plugin section of a renderer and carries out what its controls ask for. A draw goes
 * through the node's children, the places lent to other features, the search field and then the
 * scanned and installed sections, and may queue a rescan of the directory remembered in
 * appState.pluginData. Scanned files come from that record, installed plugins from the list the
 * manager last published, and one search text filters both. The controls are coroutines around the
 * plugin manager and the dialogs; those that go on after a wait first check the shared `alive`
 * flag, since the panel can be destroyed meanwhile.
 */
#include "pluginlibrary/PluginListPanel.h"

#include "actions/ActionRuntimePorts.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "pluginlibrary/PluginListProps.h"
#include "pluginlibrary/PluginListSearch.h"
#include "plugins/PluginManager.h"
#include "runtime/ContainerNodeTypes.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/ViewKindProps.h"
#include "workspace/AppState.h"

#include <QTimer>

#include <chrono>

namespace ostrevan {
namespace {

constexpr std::chrono::milliseconds messageDuration(4000);
constexpr const char *scanKey = "pluginDirectoryScan";
// Written to the record's `autoScannedAt` before the rescan starts; while it stands, neither a
// draw nor a timer that has already fired starts another.
constexpr const char *queuedMark = "queued";

// A coroutine, so the throw is kept in the task and reaches the caller at its co_await. Without
// the co_return after it the function would be a plain one and would throw out of the call itself.
QCoro::Task<> failUnavailable(std::string what)
{
    throw Failure(what + " is not available in this view");
    co_return;
}

ViewNode textLine(const std::string &text, const AppThemeTokens &theme, double size = 13)
{
    ViewNode view;
    view.kind = "text";
    view.props = TextProps{.text = text,
                           .style = {.fontSize = size, .weight = 400, .color = theme.text},
                           .marginTop = 4,
                           .marginBottom = 4};
    return view;
}

TextStyle boldHeader(const AppThemeTokens &theme)
{
    TextStyle bold = textStyle(Json::object(), theme);
    bold.weight = 700;
    return bold;
}

// The id serves as type, id and target alike. `expanded` is only the starting value: the sections
// read it, and the label, back from the effective record the pipeline hands them.
Json sectionRecord(const char *id, const std::string &header)
{
    return Json{{"type", id},         {"id", id},         {"targetId", id},
                {"label", header},    {"value", header},  {"expanded", false}};
}

// Swaps the top byte for the rounded alpha and keeps the colour: 0.38 gives 96.9 + 0.5, cut to 97
// (0x61), so 0xFF112233 becomes 0x61112233. `alpha` must lie in 0 to 1, as a larger one would not
// fit the byte.
std::uint32_t withAlpha(std::uint32_t argb, double alpha)
{
    return (argb & 0x00FFFFFFu) | (std::uint32_t(alpha * 255.0 + 0.5) << 24);
}

// The scan record, when pluginData holds a map under its key.
const Json *scanRecord(const AppState &appState)
{
    const Json *record = findMember(appState.pluginData, scanKey);
    return record && record->is_object() ? record : nullptr;
}

} // namespace

// Fills each slot so that a press before the widget installs its dialogs ends in a readable
// Failure rather than in the call of an empty std::function.
PluginListDialogs unavailablePluginListDialogs()
{
    PluginListDialogs dialogs;
    dialogs.showReadPlugin = [](std::string, std::string, std::string) {
        return failUnavailable("The plugin view");
    };
    dialogs.editSource = [](PluginSourceEditor) -> QCoro::Task<std::optional<std::string>> {
        throw Failure("The plugin source editor is not available in this view");
        co_return std::nullopt;
    };
    dialogs.confirmDelete = [](std::string, std::string) -> QCoro::Task<bool> {
        throw Failure("The delete confirmation is not available in this view");
        co_return false;
    };
    return dialogs;
}

PluginListPanel::PluginListPanel(RuntimeRendererState &state, ActionRuntimePorts &ports)
    : dialogs(unavailablePluginListDialogs()), state(state), ports(ports),
      alive(std::make_shared<bool>(true))
{
    // With `receiver` as context the connection ends when that member is destroyed, so the
    // captured `this` is not used after the panel.
    QObject::connect(&state.pluginManager, &PluginManager::pluginsStream, &receiver,
                     [this](const PluginList &plugins) {
                         // The list is kept even after the renderer is disposed; only the redraw
                         // is left out.
                         published = plugins;
                         if (!this->state.isDisposed())
                             this->state.scheduleLocalRefresh();
                     });
}

// Running coroutines hold their own share of the flag, so they can still read it after the panel
// is gone and stop before they use a member.
PluginListPanel::~PluginListPanel()
{
    *alive = false;
}

// Asks the manager once at most, and only if nothing has been published yet; from then on the
// stream replaces the list. The reference is to the member, so its content changes with the next
// publication.
const PluginList &PluginListPanel::plugins()
{
    if (!published)
        published = state.pluginManager.listPlugins();
    return *published;
}

PluginPackagePtr PluginListPanel::pluginById(const std::string &id)
{
    for (const PluginPackagePtr &plugin : plugins())
        if (plugin && plugin->id() == id)
            return plugin;
    return nullptr;
}

void PluginListPanel::setSearchQuery(const std::string &query)
{
    if (query == searchQuery_)
        return;
    searchQuery_ = query;
    state.scheduleLocalRefresh();
}

void PluginListPanel::showMessage(const std::string &text)
{
    ports.showTransientMessage(text, messageDuration);
}

void PluginListPanel::runInBackground(QCoro::Task<> work, std::string what)
{
    logUnwaited(std::move(work), std::move(what));
}

ViewNode PluginListPanel::pluginList(const ShownNode &node, NodeBuildContext &context)
{
    // Trimmed only for matching: with " clock " typed, the sections search for "clock" while the
    // field keeps the spaces.
    const std::string query = trimmedText(searchQuery_);
    scheduleAutomaticRescan();

    return context.pipeline.inspectableNativeNode(
        sectionRecord("pluginsAccordion", "Plugins"), [&](const Json &effective) {
            std::vector<ViewNode> content;
            if (node.children && node.children->is_array()) {
                for (const Json &child : *node.children) {
                    if (!child.is_object())
                        continue;
                    ViewNode view = context.pipeline.render(ShownNode::fromElement(child));
                    view.slot.fit = ViewSlot::Fit::Expanded;
                    content.push_back(std::move(view));
                    // The recorder controls follow this one child; if the node has no such child,
                    // they are not drawn at all, while the builder entry below does not depend on
                    // the children.
                    if (lenientText(child, "id") == "uploadPluginButton" &&
                        workflowRecorderControls)
                        if (std::optional<ViewNode> controls = workflowRecorderControls(context))
                            content.push_back(std::move(*controls));
                }
            }
            if (aiPluginBuilderToggle)
                if (std::optional<ViewNode> toggle = aiPluginBuilderToggle(context))
                    content.push_back(std::move(*toggle));

            Json field{{"type", "input"},
                       {"id", "pluginSearchInput"},
                       {"targetId", "pluginSearchInput"},
                       {"label", "Search plugins"},
                       {"value", searchQuery_}};
            content.push_back(
                context.pipeline.inspectableNativeNode(std::move(field), [&](const Json &) {
                    ViewNode view;
                    view.kind = "pluginSearchField";
                    view.props = SearchFieldProps{
                        .clearable = !searchQuery_.empty(),
                        .border = PropsColor{withAlpha(context.theme.secondary.argb, 0.3)},
                        .focusBorder = context.theme.primary,
                        .textColor = context.theme.text};
                    return view;
                }));
            content.push_back(scannedPluginsAccordion(query, context));
            content.push_back(installedPluginsAccordion(query, context));
            return localExpanderWithContent("pluginsAccordion", lenientFlag(effective, "expanded"),
                                             textOr(effective, "label", "Plugins"),
                                             boldHeader(context.theme), std::move(content),
                                             context);
        });
}

// No record, a record with no files and a record with files give three different bodies. The
// second also shows while a rescan runs, because runAutomaticRescan empties the lists first.
ViewNode PluginListPanel::scannedPluginsAccordion(const std::string &query,
                                                  NodeBuildContext &context)
{
    std::string header = "Scanned Plugins";
    std::vector<ViewNode> content;
    if (const Json *record = scanRecord(state.appState)) {
        const Json *files = findMember(*record, "files");
        // Must outlive `list`, which refers either to the record's array or to this empty one,
        // with no copy of the entries.
        const Json noFiles = Json::array();
        const Json &list = files && files->is_array() ? *files : noFiles;
        if (list.empty()) {
            header = "Scanned Plugins (0)";
            std::string directory = lenientText(*record, "directory");
            if (directory.empty())
                directory = "selected directory";
            content.push_back(
                textLine("No .js plugin files found in " + directory, context.theme));
        } else {
            ViewNode rows;
            rows.kind = "scannedPluginList";
            rows.props = ScannedPluginListProps{};
            std::size_t matches = 0;
            for (const Json &entry : list) {
                if (!scannedPluginMatchesSearch(entry, query))
                    continue;
                ++matches;
                if (!entry.is_object())
                    continue;
                const ScannedPluginRowState row = scannedPluginRowState(entry);
                ViewNode view;
                view.kind = "scannedPluginRow";
                view.props = ScannedPluginRowProps{.title = row.title,
                                                   .subtitle = row.subtitle,
                                                   .installed = row.installed,
                                                   .buttonText = row.buttonText,
                                                   .buttonEnabled = row.buttonEnabled,
                                                   .path = row.path,
                                                   .mainJs = row.mainJs,
                                                   .color = context.theme.text,
                                                   .accent = context.theme.primary};
                rows.children.push_back(std::move(view));
            }
            if (matches == 0)
                rows.children.push_back(textLine("No scanned plugins match", context.theme));
            // With 12 files of which 3 match, the header reads "Scanned Plugins (3/12)"; without a
            // query it is "Scanned Plugins (12)".
            header = query.empty()
                         ? "Scanned Plugins (" + std::to_string(list.size()) + ")"
                         : "Scanned Plugins (" + std::to_string(matches) + "/" +
                               std::to_string(list.size()) + ")";
            content.push_back(std::move(rows));
        }
    } else {
        content.push_back(textLine("No scanned plugin files yet", context.theme));
    }

    // `content` is built ahead because the header needs the match count; the builder then moves it
    // out, so a second call of it would give an empty section.
    return context.pipeline.inspectableNativeNode(
        sectionRecord("scannedPluginsAccordion", header), [&](const Json &effective) {
            return localExpanderWithContent(
                "scannedPluginsAccordion", lenientFlag(effective, "expanded"),
                textOr(effective, "label", header), boldHeader(context.theme), std::move(content),
                context);
        });
}

ViewNode PluginListPanel::installedPluginsAccordion(const std::string &query,
                                                    NodeBuildContext &context)
{
    // A copy, so the counts and the rows come from one list even if a new one is published while
    // the section is built.
    const PluginList shown = plugins();
    PluginList matching;
    for (const PluginPackagePtr &plugin : shown)
        if (plugin && textMatchesPluginSearch(installedPluginSearchText(*plugin), query))
            matching.push_back(plugin);
    const std::string header =
        query.empty() ? "Installed Plugins"
                      : "Installed Plugins (" + std::to_string(matching.size()) + "/" +
                            std::to_string(shown.size()) + ")";

    return context.pipeline.inspectableNativeNode(
        sectionRecord("installedPluginsAccordion", header), [&](const Json &effective) {
            std::vector<ViewNode> content;
            ViewNode create;
            create.kind = "pluginListButton";
            create.props =
                PluginListButtonProps{.text = "Create Plugin", .color = context.theme.text};
            content.push_back(std::move(create));
            if (shown.empty())
                content.push_back(textLine("No plugins installed", context.theme));
            else if (matching.empty())
                content.push_back(textLine("No installed plugins match", context.theme));
            for (const PluginPackagePtr &plugin : matching)
                content.push_back(installedPluginRow(*plugin, context));
            return localExpanderWithContent(
                "installedPluginsAccordion", lenientFlag(effective, "expanded"),
                textOr(effective, "label", header), boldHeader(context.theme), std::move(content),
                context);
        });
}

ViewNode PluginListPanel::installedPluginRow(const PluginPackage &plugin, NodeBuildContext &context)
{
    const PluginManifest &manifest = plugin.manifest();
    const std::string targetId = "installedPlugin." + manifest.id;
    Json record{{"type", "installedPluginRow"},
                {"id", targetId},
                {"targetId", targetId},
                {"label", manifest.name},
                {"value", plugin.enabled() ? "Enabled" : "Disabled"}};
    return context.pipeline.inspectableNativeNode(std::move(record), [&](const Json &) {
        ViewNode card;
        card.kind = "installedPluginCard";
        // `toggling` is read from the set that togglePlugin fills and clears, each time with a
        // redraw, so the card changes as the switch starts and ends.
        card.props = InstalledPluginCardProps{
            .id = manifest.id,
            .name = manifest.name,
            .idLine = manifest.id + " \u00b7 v" + manifest.version,
            .priorityLine = "priority " + std::to_string(manifest.priority),
            .enabled = plugin.enabled(),
            .toggling = isToggling(manifest.id),
            .primary = context.theme.primary,
            .disabled = PropsColor{withAlpha(context.theme.text.argb, 0.38)},
            .danger = context.theme.danger,
            .text = context.theme.text};
        return card;
    });
}

// --- The automatic rescan ----------------------------------------------------------------------

void PluginListPanel::scheduleAutomaticRescan()
{
    // Called from each draw, so the flag holds the number of waiting timers to one however many
    // draws come before the event loop gets its turn.
    const Json *record = scanRecord(state.appState);
    if (!record || rescanScheduled)
        return;
    if (trimmedText(lenientText(*record, "directory")).empty() ||
        lenientText(*record, "autoScannedAt") == queuedMark)
        return;
    rescanScheduled = true;
    // The zero delay puts the scan after the current draw, which still reads the record that the
    // rescan replaces. The timer is dropped if `receiver` is destroyed first.
    QTimer::singleShot(0, &receiver, [this] {
        runInBackground(runAutomaticRescan(), "The plugin directory rescan");
    });
}

QCoro::Task<> PluginListPanel::runAutomaticRescan()
{
    // Cleared before the checks, so a run that stops early does not block later draws from
    // scheduling another.
    rescanScheduled = false;
    if (state.isDisposed())
        co_return;
    // Looked at again: a build between the schedule and now may have seen the record change.
    const Json *record = scanRecord(state.appState);
    if (!record || lenientText(*record, "autoScannedAt") == queuedMark)
        co_return;
    // Copied out, since `record` points at the entry that is replaced below, before the command is
    // given the directory.
    const std::string directory = lenientText(*record, "directory");
    if (trimmedText(directory).empty())
        co_return;
    // The mark has to be in place before the first wait: a draw during the scan would otherwise
    // schedule a second one. The copy keeps the record's other members, among them the directory,
    // and the emptied lists take the old files out of the next draw.
    Json queued = *record;
    queued["autoScannedAt"] = queuedMark;
    for (const char *list : {"files", "plugins", "scannedPlugins", "items"})
        queued[list] = Json::array();
    state.appState.pluginData[scanKey] = std::move(queued);

    const std::shared_ptr<bool> living = alive;
    auto scan = state.pluginManager.runCommand("core.plugin.scanDirectory",
                                               Json{{"directoryPath", directory}});
    Json result = co_await scan;
    // `living` comes first because `state` is reached through the panel; after its destruction
    // even isDisposed could not be asked.
    if (!*living || state.isDisposed())
        co_return;
    auto apply = ports.handlePluginActionResult(std::move(result));
    co_await apply;
    if (*living && !state.isDisposed())
        state.scheduleLocalRefresh();
}

// --- What the controls do ----------------------------------------------------------------------

QCoro::Task<> PluginListPanel::installScannedPlugin(std::string path, std::string mainJs)
{
    const std::shared_ptr<bool> living = alive;
    Json extra{{"path", path}};
    if (!mainJs.empty())
        extra["mainJs"] = mainJs;
    Json result;
    try {
        auto install = state.pluginManager.runCommand("core.plugin.installFromPath", extra);
        result = co_await install;
    } catch (const std::exception &error) {
        // Only the install itself is guarded: a failure while the answer is handled, further down,
        // goes to whoever awaits this task.
        if (*living && !state.isDisposed())
            showMessage("Install failed: " + failureText(error));
        co_return;
    }
    if (!*living || state.isDisposed())
        co_return;
    auto shown = ports.handlePluginActionResult(std::move(result));
    co_await shown;
    if (*living && !state.isDisposed())
        state.scheduleLocalRefresh();
}

QCoro::Task<> PluginListPanel::togglePlugin(std::string id)
{
    if (isToggling(id))
        co_return;
    const std::shared_ptr<bool> living = alive;
    togglingPluginIds.insert(id);
    state.scheduleLocalRefresh();
    try {
        auto toggle = state.pluginManager.togglePlugin(id);
        co_await toggle;
    } catch (const std::exception &error) {
        debugPrint("PLUGIN TOGGLE FAILED id=" + id + " error=" + failureText(error));
    }
    // Success and failure both come through here, so a failed toggle also gives the switch back;
    // the failure itself only goes to the debug log.
    if (!*living)
        co_return;
    togglingPluginIds.erase(id);
    if (!state.isDisposed())
        state.scheduleLocalRefresh();
}

QCoro::Task<> PluginListPanel::showReadPluginDialog(std::string id)
{
    const PluginPackagePtr plugin = pluginById(id);
    if (!plugin)
        co_return;
    // The dialog gets plain texts made now, so it does not follow later changes of the plugin.
    auto dialog = dialogs.showReadPlugin(plugin->manifest().name,
                                         dumpJson(pluginManifestMap(*plugin), 2), plugin->mainJs());
    co_await dialog;
}

QCoro::Task<> PluginListPanel::showUpdatePluginDialog(std::string id)
{
    const PluginPackagePtr plugin = pluginById(id);
    if (!plugin)
        co_return;
    const std::shared_ptr<bool> living = alive;
    // Kept from before the update, so the closing message names the plugin as the user opened it,
    // even if the new source changes the name.
    const std::string name = plugin->manifest().name;
    PluginSourceEditor editor{"Update " + name, "Update", "save", 820, 560, plugin->mainJs()};
    // A failed save opens the editor again with the user's text.
    for (;;) {
        auto edit = dialogs.editSource(editor);
        const std::optional<std::string> text = co_await edit;
        if (!*living || !text)
            co_return;
        try {
            auto update = state.pluginManager.updatePluginSource(id, *text);
            co_await update;
        } catch (const std::exception &error) {
            if (!*living || state.isDisposed())
                co_return;
            showMessage("Update failed: " + failureText(error));
            // The loop goes round instead of opening the dialog here, since C++ allows no co_await
            // inside a catch handler.
            editor.text = *text;
            continue;
        }
        if (*living && !state.isDisposed())
            showMessage(name + " updated");
        co_return;
    }
}

QCoro::Task<> PluginListPanel::deletePluginWithConfirm(std::string id)
{
    const PluginPackagePtr plugin = pluginById(id);
    if (!plugin)
        co_return;
    const std::shared_ptr<bool> living = alive;
    auto asked =
        dialogs.confirmDelete("Delete Plugin", "Delete \"" + plugin->manifest().name + "\"?");
    const bool confirmed = co_await asked;
    if (!*living || !confirmed)
        co_return;
    try {
        // No redraw is asked for here: the card stays until the manager publishes a list without
        // the plugin to the connection made in the constructor.
        auto removal = state.pluginManager.uninstallPlugin(id);
        co_await removal;
    } catch (const std::exception &error) {
        debugPrint("PLUGIN UNINSTALL FAILED id=" + id + " error=" + failureText(error));
    }
}

QCoro::Task<> PluginListPanel::showCreatePluginDialog()
{
    const std::shared_ptr<bool> living = alive;
    PluginSourceEditor editor{"Create Plugin", "Create", "add", 760, 520,
                              defaultPluginSourceTemplate(epochMillis())};
    // Same loop as in showUpdatePluginDialog: a failed install brings the dialog back with the
    // typed text, not with the template. Success, a cancel or the loss of the panel or renderer
    // ends it.
    for (;;) {
        auto edit = dialogs.editSource(editor);
        const std::optional<std::string> text = co_await edit;
        if (!*living || !text)
            co_return;
        try {
            auto install = state.pluginManager.installSingleFileJsPlugin(*text);
            co_await install;
        } catch (const std::exception &error) {
            if (!*living || state.isDisposed())
                co_return;
            showMessage("Create failed: " + failureText(error));
            editor.text = *text;
            continue;
        }
        if (*living && !state.isDisposed())
            showMessage("Plugin created");
        co_return;
    }
}

namespace {

// Passes a node of the renderer on to the one panel, whose search text and running switches thus
// outlast a single build. It only refers to the panel, which must live as long as nodes of this
// type are built.
class PluginListNodeType : public NodeType
{
public:
    explicit PluginListNodeType(PluginListPanel &panel) : panel(panel) {}

    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        return panel.pluginList(node, context);
    }

private:
    PluginListPanel &panel;
};

} // namespace

void registerPluginListNodeTypes(NodeTypeRegistry &registry, PluginListPanel &panel)
{
    registry.add({"pluginList"}, std::make_shared<PluginListNodeType>(panel));
}

} // namespace ostrevan
