#pragma once

#include "actions/NodeActionRunner.h"
#include "common/Json.h"
#include "runtime/ViewNode.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ostrevan {

class ActionRuntime;
class AppState;
class BaseNodeSignatures;
class CollectionsTree;
class CollectionDialogs;
enum class ColourChannel;
class KeyValueTables;
class NodePipeline;
class NodeTypeRegistry;
struct NodeBuildContext;
class PluginManager;
class QueueTimer;
class RequestEditors;
class RequestTabs;
class ResponseViewer;
class RuntimeBinds;
class RuntimeElementStates;
class RuntimeUiMutationController;
class TargetIdAssigner;
class TextModels;
class UiTargetLookup;
class UiTargetRegistration;
class UiTargetRegistry;
class UiTargetTriggering;

// The per-window (or per-dialog) state of one renderer: its mutation controller, its text
// models, the base-node signatures and expand-override revisions, and the collaborators that
// build the view tree. It is GUI-free: the widget that shows it (RuntimeRenderer) hands it a
// callback that posts a render, and reconciles each built view tree into widgets.
//
// The registry of UI targets, the target rectangles and the input binds are shared by every
// renderer instance; everything else here belongs to this one.
class RuntimeRendererState
{
public:
    // `requestRender` posts one render of this renderer (several requests before it runs give
    // one render); it is never called after dispose().
    RuntimeRendererState(AppState &appState, PluginManager &pluginManager,
                         std::function<void()> requestRender);
    // Tests and later node types may bring their own registry of node types.
    RuntimeRendererState(AppState &appState, PluginManager &pluginManager,
                         std::function<void()> requestRender, NodeTypeRegistry types);
    ~RuntimeRendererState();

    AppState &appState;
    PluginManager &pluginManager;

    // --- Build cycle --------------------------------------------------------------------------
    // One build: empties the shared registry and its plugin-data mirror, restarts the generated
    // ids, registers the core targets and draws `layout` through the node pipeline.
    ViewNode build(const Json &layout);
    // Releases the text models; afterwards refresh requests do nothing.
    void dispose();
    bool isDisposed() const { return disposed; }

    // The renderer's mutation controller, made on first use; its changes ask for a local
    // refresh.
    RuntimeUiMutationController &runtimeUi();
    // Asks the plugin host for a debounced rebuild of the app definition, then for a local
    // refresh: for changes that plugins' transformApp may react to.
    void _rebuildRuntimeUi();
    // Re-renders this renderer on the next turn of the event loop, without rebuilding the app
    // definition. Dropped once disposed.
    void _scheduleLocalRefresh();
    // Overrides for a target; an `expanded` key (whatever its value) first raises the target's
    // expand-override revision, so its expander goes back to the node's `expanded`.
    void _setRuntimeNodeOverrides(const std::string &targetId, const Json &overrides);
    Json _runtimeNodeOverridesFor(const std::string &targetId);
    // The expand-override revision of a target (canonical id), 0 when none.
    int expandOverrideRevision(const std::string &targetId) const;

    // The open states of its expanders and the states of its drawn containers.
    RuntimeElementStates &elementStates();
    // The right panel's plugin search as typed (not trimmed); a change re-renders.
    const std::string &_rightPluginSearchQuery() const { return rightPluginSearchQuery; }
    void setRightPluginSearchQuery(const std::string &query);

    // --- Binds --------------------------------------------------------------------------------
    std::string _readBind(const std::string &path);
    void _writeBind(const std::string &path, const std::string &value);
    RuntimeBinds &binds();
    // The text models of this renderer's inputs, by input id.
    TextModels &textModels();
    // The key/value tables of the current build and what their cells do.
    KeyValueTables &keyValueTables();
    // The response viewer: the response of the last build and its override clearing.
    ResponseViewer &responseViewer();
    // The workflow recorder's hook for bind writes (does nothing until the recorder exists).
    void _recordBindWrite(const std::string &path, const std::string &value);

    // --- Input stamps ---------------------------------------------------------------------------
    // The last press on plugin controls of this renderer (epoch microseconds, 0 until the
    // first); the command queue waits for input to be quiet after it.
    std::int64_t _lastPluginInputAt() const { return lastPluginInputAt; }
    // A press on plugin controls: stamps this renderer's and the program-wide input time.
    void _markPluginInput();

    // --- Inputs and buttons ------------------------------------------------------------------
    // Every change of an input's text, with the node of the build that drew it: the bind is
    // written, and with auto-commit on the commit timer of the input starts again.
    void _inputTextChanged(const Json &node, const std::string &text);
    // Enter in a single-line input: the change command once, then the submit command.
    void _inputSubmitted(const Json &node);
    // Whether an input of this renderer has a commit timer running.
    bool inputCommitPending(const std::string &inputId) const;
    // A press of a button, with the node of the build that drew it. Failures are logged, never
    // thrown: the press runs detached from the widget that started it.
    QCoro::Task<> _pressButton(Json node);
    // A press of an icon button: its command only.
    void _pressIconButton(const Json &node);
    // One click step for the workflow recorder.
    void _recordNodeClick(const Json &node);

    // --- Checkboxes, dropdowns and colour pickers -----------------------------------------------
    // A checkbox was ticked or unticked: "true" or "false" written to its bind, then a re-render.
    void _checkboxChanged(const Json &node, bool ticked);
    // A colour picker's slider moved: the colour of the build that drew it, with that channel set
    // to the rounded position, written to the bind as "#rrggbb", then a re-render.
    void _updateColour(const std::string &bind, std::uint32_t colourAtBuild,
                       ColourChannel channel, double position);
    // The user chose an option of a dropdown: the option written to its bind, then its change
    // command or `onChange` action run through the node action runner and awaited. A failure
    // of that run is logged, never thrown: the choice runs detached from the widget.
    QCoro::Task<> _dropdownChosen(Json node, std::string value);

    // --- Plugin commands and action results ---------------------------------------------------
    // Queues a command of this renderer's controls; a blank id is ignored.
    void _runPluginCommandAfterInput(const std::string &commandId,
                                     std::function<Json()> contextBuilder, std::string label);
    // Queues the command of a node (button, icon button, input).
    void _runPluginNodeCommandAfterInput(const std::string &command, const Json &node);
    // Applies a command result, following runCommand chains.
    QCoro::Task<> _handlePluginCommandResult(Json result, std::string label);
    // Applies an action result (a map, a list of them, or nothing).
    QCoro::Task<> _handlePluginActionResultAny(Json result);
    // Copies this renderer's workspace into the plugin host's before a command runs.
    void _syncPluginManagerStateFromRenderer();
    // Carries out a node's action map (button, dropdown, web page message, target, JSON modal
    // button); failures reach the caller.
    QCoro::Task<> _runAction(Json action, NodeActionRun options = {});
    // Plugin data set, notified, saved and rebuilt.
    QCoro::Task<> _commitRuntimePluginData(std::string key, Json value);
    ActionRuntime &actionRuntime() { return *actions; }

    // --- Request editors (RequestEditors) ----------------------------------------------------
    RequestEditors &requestEditors();
    // The body and headers cards of the active request.
    ViewNode _bodyEditor(NodeBuildContext &context);
    ViewNode _headersEditor(NodeBuildContext &context);
    // The core "Add Header" dialog of the active request; completes when it is closed.
    QCoro::Task<> _showAddHeaderDialog();
    // Raised by request tab switches, which change the active request without notifying the
    // workspace: each change draws this renderer again, so the views that follow the active
    // request (the editors, the method dropdown) show the new tab's request. Starts at 0.
    int _requestTabsRevision() const { return requestTabsRevision; }
    void _raiseRequestTabsRevision();

    // --- Request tabs (RequestTabs) -----------------------------------------------------------
    RequestTabs &requestTabs();
    // The fast tab changes: true when the change was made.
    QCoro::Task<bool> _newRequestTabFast();
    QCoro::Task<bool> _switchRequestTabFast(Json payload);
    QCoro::Task<bool> _closeRequestTabFast(Json payload);
    // Stores the active request into the active tab, in memory.
    void _syncActiveRequestIntoFastTab();
    // The strip of the row "requestTabsPluginStrip", and one tab button.
    ViewNode _requestTabsStrip(NodeBuildContext &context);
    ViewNode _tabButton(const Json &node, NodeBuildContext &context);

    // --- Collections tree (CollectionsTree) ---------------------------------------------------
    CollectionsTree &collectionsTree();

    // --- Collection dialogs (CollectionDialogs) ---------------------------------------------
    CollectionDialogs &collectionDialogs();

    // --- UI context ---------------------------------------------------------------------------
    // The UI context (AiUiContext) of the current app definition and the live target registry,
    // built afresh on every call.
    Json _currentUiContextForAi() const;

    // --- Target triggering (UiTargetTriggering) ----------------------------------------------
    // Presses a target by id as a click would; fails for an unknown or untriggerable id.
    QCoro::Task<> _triggerUiTargetById(std::string targetId);
    // The built-in behaviour of a core target id; true when it handled the id.
    QCoro::Task<bool> _triggerCoreUiTarget(std::string targetId);
    void _triggerUiTargetByIdInBackground(std::string targetId);
    // Focuses an input once it is drawn, looking for it in at most `attempts` frames.
    void _focusTargetAfterFrame(const std::string &targetId, int attempts = 6);
    UiTargetTriggering &targetTriggering() { return *triggering; }

    // --- Collaborators ------------------------------------------------------------------------
    NodePipeline &pipeline();
    UiTargetRegistration &targetRegistration();
    UiTargetLookup &targetLookup();
    TargetIdAssigner &targetIds();
    static UiTargetRegistry &_uiTargetRegistry();

private:
    std::function<void()> requestRender;
    bool disposed = false;
    std::unique_ptr<RuntimeUiMutationController> runtimeUi_;
    std::map<std::string, int> _expandOverrideRevisions;
    std::unique_ptr<RuntimeElementStates> elementStates_;
    std::string rightPluginSearchQuery;
    std::unique_ptr<TextModels> textModels_;
    std::unique_ptr<KeyValueTables> keyValueTables_;
    std::unique_ptr<ResponseViewer> responseViewer_;
    std::unique_ptr<RequestEditors> requestEditors_;
    std::unique_ptr<RequestTabs> requestTabs_;
    std::unique_ptr<CollectionsTree> collectionsTree_;
    std::unique_ptr<CollectionDialogs> collectionDialogs_;
    int requestTabsRevision = 0;
    std::unique_ptr<RuntimeBinds> binds_;
    std::unique_ptr<TargetIdAssigner> ids;
    std::unique_ptr<UiTargetRegistration> registration;
    std::unique_ptr<UiTargetLookup> lookup;
    std::unique_ptr<BaseNodeSignatures> signatures;
    std::unique_ptr<NodePipeline> pipeline_;
    std::int64_t lastPluginInputAt = 0;
    void commitInputChange(const Json &node);
    // Makes the target triggering and gives the action runtime its presses and focus.
    void installTargetTriggering();
    QCoro::Task<> pressButtonAction(Json action);
    QCoro::Task<> pressButtonCommand(Json node, std::string command);
    std::map<std::string, std::unique_ptr<QueueTimer>> _inputCommitTimers;
    std::set<std::string> commitsRunning;
    // Last: its parts use the collaborators above.
    std::unique_ptr<ActionRuntime> actions;
    std::unique_ptr<UiTargetTriggering> triggering;
};

} // namespace ostrevan
