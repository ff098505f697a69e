#pragma once

#include "common/Json.h"
#include "runtime/NodeTypes.h"
#include "runtime/RendererActions.h"
#include "runtime/ViewNode.h"
#include "runtime/WorkflowRecorderHooks.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ostrevan {

class AppState;
class BaseNodeSignatures;
enum class ColourChannel;
class KeyValueTables;
class NodePipeline;
class PluginManager;
class QueueTimer;
class RuntimeBinds;
class RuntimeElementStates;
class RuntimeUiMutationController;
class TargetIdAssigner;
class TextModels;
class UiTargetLookup;
class UiTargetRegistration;
class UiTargetRegistry;

// The engine of one renderer (the window's, or one inside a plugin dialog): its build cycle, its
// binds and text models, its targets, its mutation controller, its element states and its node
// types. It is GUI-free: the widget that shows it (RuntimeRenderer) hands it a callback that
// posts a render, and reconciles each built view tree into widgets.
//
// The engine knows no feature above it. The action runtime, the request views and the tools
// attach themselves to it from the composition root: they register their node types here, the
// action runtime answers the presses of the engine's controls (RendererActions) and the recorder
// takes its hooks (WorkflowRecorderHooks); each feature is reached through whoever composed it.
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
    // Tests bring their own registry of node types.
    RuntimeRendererState(AppState &appState, PluginManager &pluginManager,
                         std::function<void()> requestRender, NodeTypeRegistry types);
    ~RuntimeRendererState();

    AppState &appState;
    PluginManager &pluginManager;

    // --- Build cycle --------------------------------------------------------------------------
    // One build: empties the shared registry and its plugin-data mirror, restarts the generated
    // ids, registers the core targets and draws `layout` through the node pipeline.
    ViewNode build(const Json &layout);
    // Releases the text models and tells the attached action runtime; afterwards refresh
    // requests do nothing.
    void dispose();
    bool isDisposed() const { return disposed_; }
    // The node types this engine draws; features add theirs when they attach.
    NodeTypeRegistry &nodeTypes();

    // --- Attached features --------------------------------------------------------------------
    // The action runtime that answers this renderer's controls; one that refuses everything
    // until one attaches. The attached object outlives its attachment (it detaches with null).
    RendererActions &actions() { return *actions_; }
    void attachActions(RendererActions *actions);
    // The recorder's hooks: called on every bind write, click and interface change (nothing is
    // recorded until a recorder attaches).
    void attachRecorder(WorkflowRecorderHooks *recorder);
    void recordWorkflowStep(const std::string &kind, Json fields);
    void recordBindWrite(const std::string &path, const std::string &value);
    void recordNodeClick(const Json &node);

    // The renderer's mutation controller, made on first use; its changes ask for a local
    // refresh.
    RuntimeUiMutationController &runtimeUi();
    // Asks the plugin host for a debounced rebuild of the app definition, then for a local
    // refresh: for changes that plugins' transformApp may react to.
    void rebuildRuntimeUi();
    // Re-renders this renderer on the next turn of the event loop, without rebuilding the app
    // definition. Dropped once disposed.
    void scheduleLocalRefresh();
    // Overrides for a target; an `expanded` key (whatever its value) first raises the target's
    // expand-override revision, so its expander goes back to the node's `expanded`.
    void setRuntimeNodeOverrides(const std::string &targetId, const Json &overrides);
    Json runtimeNodeOverridesFor(const std::string &targetId);
    // The expand-override revision of a target (canonical id), 0 when none.
    int expandOverrideRevision(const std::string &targetId) const;

    // The open states of its expanders and the states of its drawn containers.
    RuntimeElementStates &elementStates();
    // The right panel's plugin search as typed (not trimmed); a change re-renders.
    const std::string &rightPluginSearchQuery() const { return rightPluginSearchQuery_; }
    void setRightPluginSearchQuery(const std::string &query);

    // --- Binds --------------------------------------------------------------------------------
    std::string readBind(const std::string &path);
    void writeBind(const std::string &path, const std::string &value);
    RuntimeBinds &binds();
    // The text models of this renderer's inputs, by input id.
    TextModels &textModels();
    // The key/value tables of the current build and what their cells do.
    KeyValueTables &keyValueTables();

    // --- Input stamps ---------------------------------------------------------------------------
    // The last press on plugin controls of this renderer (epoch microseconds, 0 until the
    // first); the command queue waits for input to be quiet after it.
    std::int64_t lastPluginInputAt() const { return lastPluginInputAt_; }
    // A press on plugin controls: stamps this renderer's and the program-wide input time.
    void markPluginInput();

    // --- Inputs ----------------------------------------------------------------------------------
    // Every change of an input's text, with the node of the build that drew it: the bind is
    // written, and with auto-commit on the commit timer of the input starts again.
    void inputTextChanged(const Json &node, const std::string &text);
    // Enter in a single-line input: the change command once, then the submit command.
    void inputSubmitted(const Json &node);
    // Whether an input of this renderer has a commit timer running.
    bool inputCommitPending(const std::string &inputId) const;

    // --- Checkboxes, dropdowns and colour pickers -----------------------------------------------
    // A checkbox was ticked or unticked: "true" or "false" written to its bind, then a re-render.
    void checkboxChanged(const Json &node, bool ticked);
    // A colour picker's slider moved: the colour of the build that drew it, with that channel set
    // to the rounded position, written to the bind as "#rrggbb", then a re-render.
    void updateColour(const std::string &bind, std::uint32_t colourAtBuild,
                       ColourChannel channel, double position);
    // The user chose an option of a dropdown: the option written to its bind, then its change
    // command or `onChange` action run through the node action runner and awaited. A failure
    // of that run is logged, never thrown: the choice runs detached from the widget.
    QCoro::Task<> dropdownChosen(Json node, std::string value);

    // --- Request tab changes ---------------------------------------------------------------------
    // Raised by request tab switches, which change the active request without notifying the
    // workspace: each change draws this renderer again, so the views that follow the active
    // request (the editors, the method dropdown) show the new tab's request. Starts at 0.
    int requestTabsRevision() const { return requestTabsRevision_; }
    void raiseRequestTabsRevision();

    // --- UI context ---------------------------------------------------------------------------
    // The UI context (AiUiContext) of the current app definition and the live target registry,
    // built afresh on every call.
    Json currentUiContextForAi() const;

    // --- Collaborators ------------------------------------------------------------------------
    NodePipeline &pipeline();
    UiTargetRegistration &targetRegistration();
    UiTargetLookup &targetLookup();
    TargetIdAssigner &targetIds();
    static UiTargetRegistry &uiTargetRegistry();

private:
    std::function<void()> requestRender_;
    bool disposed_ = false;
    std::unique_ptr<RendererActions> unattachedActions_;
    RendererActions *actions_ = nullptr;
    WorkflowRecorderHooks *recorder_ = nullptr;
    std::unique_ptr<RuntimeUiMutationController> runtimeUi_;
    std::map<std::string, int> expandOverrideRevisions_;
    std::unique_ptr<RuntimeElementStates> elementStates_;
    std::string rightPluginSearchQuery_;
    std::unique_ptr<TextModels> textModels_;
    std::unique_ptr<KeyValueTables> keyValueTables_;
    int requestTabsRevision_ = 0;
    std::unique_ptr<RuntimeBinds> binds_;
    std::unique_ptr<TargetIdAssigner> ids_;
    std::unique_ptr<UiTargetRegistration> registration_;
    std::unique_ptr<UiTargetLookup> lookup_;
    std::unique_ptr<BaseNodeSignatures> signatures_;
    std::unique_ptr<NodePipeline> pipeline_;
    std::int64_t lastPluginInputAt_ = 0;
    void commitInputChange(const Json &node);
    std::map<std::string, std::unique_ptr<QueueTimer>> inputCommitTimers_;
    std::set<std::string> commitsRunning_;
};

} // namespace ostrevan
