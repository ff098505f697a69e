#include "runtime/RuntimeRendererState.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/GlobalInput.h"
#include "common/QueueTimers.h"
#include "plugins/PluginManager.h"
#include "runtime/BaseNodeSignatures.h"
#include "runtime/KeyValueTables.h"
#include "runtime/NodePipeline.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/ShellTargets.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetIds.h"
#include "runtime/UiTargetLookup.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/UiTargetRegistry.h"
#include "theme/ThemeScope.h"
#include "workspace/AppState.h"

namespace ostrevan {
namespace {

constexpr const char *noActionRuntime = "No action runtime is attached to this renderer.";

// What a renderer answers while no action runtime is attached.
class UnattachedRendererActions final : public RendererActions
{
public:
    QCoro::Task<> pressButton(Json) override
    {
        throw Failure(noActionRuntime);
        co_return;
    }
    void pressIconButton(const Json &) override { throw Failure(noActionRuntime); }
    QCoro::Task<> runAction(Json, NodeActionRun) override
    {
        throw Failure(noActionRuntime);
        co_return;
    }
    void runPluginCommandAfterInput(const std::string &, std::function<Json()>,
                                    std::string) override
    {
        throw Failure(noActionRuntime);
    }
    void runPluginNodeCommandAfterInput(const std::string &, const Json &) override
    {
        throw Failure(noActionRuntime);
    }
    QCoro::Task<> handlePluginCommandResult(Json, std::string) override
    {
        throw Failure(noActionRuntime);
        co_return;
    }
    QueueTimers &queueTimers() override { return QtQueueTimers::shared(); }
    void syncPluginManagerStateFromRenderer() override {}
    Json uiStateFromControllers() override { return Json::object(); }
    QCoro::Task<bool> pressKnownTarget(std::string) override { co_return false; }
    void showTransientMessage(std::string text, std::chrono::milliseconds) override
    {
        debugPrint("RENDERER MESSAGE text=" + text);
    }
    void rendererDisposed() override {}
};

} // namespace


RuntimeRendererState::RuntimeRendererState(AppState &appState, PluginManager &pluginManager,
                                           std::function<void()> requestRender)
    : RuntimeRendererState(appState, pluginManager, std::move(requestRender), builtinNodeTypes())
{}

RuntimeRendererState::RuntimeRendererState(AppState &appState, PluginManager &pluginManager,
                                           std::function<void()> requestRender,
                                           NodeTypeRegistry types)
    : appState(appState), pluginManager(pluginManager), requestRender(std::move(requestRender)),
      unattachedActions(std::make_unique<UnattachedRendererActions>()),
      actions_(unattachedActions.get())
{
    textModels_ = std::make_unique<TextModels>();
    keyValueTables_ = std::make_unique<KeyValueTables>(*this);
    elementStates_ = std::make_unique<RuntimeElementStates>([this] { _scheduleLocalRefresh(); });
    binds_ = std::make_unique<RuntimeBinds>(
        appState, *textModels_, [this](const std::string &path, const std::string &value) {
            _recordBindWrite(path, value);
        });
    ids = std::make_unique<TargetIdAssigner>(_uiTargetRegistry());
    registration = std::make_unique<UiTargetRegistration>(
        _uiTargetRegistry(), *ids, appState,
        [this](const std::string &path) { return _readBind(path); });
    lookup = std::make_unique<UiTargetLookup>(_uiTargetRegistry(), [this]() -> const Json & {
        return this->pluginManager.appDefinition();
    });
    signatures = std::make_unique<BaseNodeSignatures>(
        [this](const std::string &targetId) { runtimeUi().clearNodeOverrides(targetId); });
    pipeline_ =
        std::make_unique<NodePipeline>(*this, *ids, *registration, *signatures, std::move(types));
}

RuntimeRendererState::~RuntimeRendererState() = default;

UiTargetRegistry &RuntimeRendererState::_uiTargetRegistry()
{
    return UiTargetRegistry::shared();
}

ViewNode RuntimeRendererState::build(const Json &layout)
{
    registration->beginBuild();
    elementStates_->beginBuild();
    keyValueTables_->beginBuild();
    ViewNode view = pipeline_->renderRoot(layout, ThemeScope::of());
    elementStates_->endBuild();
    registration->endBuild();
    return view;
}

void RuntimeRendererState::dispose()
{
    disposed = true;
    // Pending delayed steps of the containers are dropped with the renderer.
    elementStates_->setTimers(nullptr);
    actions_->rendererDisposed();
    _inputCommitTimers.clear();
    // The input binds of the shared map stay: the action runtime removes them with their inputs.
    textModels_->clear();
}

RuntimeUiMutationController &RuntimeRendererState::runtimeUi()
{
    if (!runtimeUi_)
        runtimeUi_ =
            std::make_unique<RuntimeUiMutationController>([this] { _scheduleLocalRefresh(); });
    return *runtimeUi_;
}

void RuntimeRendererState::_rebuildRuntimeUi()
{
    pluginManager.scheduleRebuildAppDefinition();
    _scheduleLocalRefresh();
}

void RuntimeRendererState::_scheduleLocalRefresh()
{
    if (!disposed && requestRender)
        requestRender();
}

void RuntimeRendererState::_setRuntimeNodeOverrides(const std::string &targetId,
                                                    const Json &overrides)
{
    if (overrides.is_object() && overrides.contains("expanded"))
        ++_expandOverrideRevisions[_canonicalTargetId(targetId)];
    runtimeUi().setNodeOverrides(targetId, overrides);
}

Json RuntimeRendererState::_runtimeNodeOverridesFor(const std::string &targetId)
{
    return runtimeUi().nodeOverridesFor(targetId);
}

int RuntimeRendererState::expandOverrideRevision(const std::string &targetId) const
{
    const auto found = _expandOverrideRevisions.find(_canonicalTargetId(targetId));
    return found == _expandOverrideRevisions.end() ? 0 : found->second;
}

std::string RuntimeRendererState::_readBind(const std::string &path)
{
    return binds_->_readBind(path);
}

void RuntimeRendererState::_writeBind(const std::string &path, const std::string &value)
{
    binds_->_writeBind(path, value);
}

NodeTypeRegistry &RuntimeRendererState::nodeTypes()
{
    return pipeline_->types();
}

void RuntimeRendererState::attachActions(RendererActions *actions)
{
    actions_ = actions ? actions : unattachedActions.get();
}

void RuntimeRendererState::attachRecorder(WorkflowRecorderHooks *hooks)
{
    recorder = hooks;
}

void RuntimeRendererState::_recordWorkflowStep(const std::string &kind, Json fields)
{
    if (recorder)
        recorder->recordWorkflowStep(kind, std::move(fields));
}

void RuntimeRendererState::_recordBindWrite(const std::string &path, const std::string &value)
{
    if (recorder)
        recorder->recordBindWrite(path, value);
}

void RuntimeRendererState::_recordNodeClick(const Json &node)
{
    if (recorder)
        recorder->recordNodeClick(node);
}

RuntimeElementStates &RuntimeRendererState::elementStates()
{
    return *elementStates_;
}

void RuntimeRendererState::setRightPluginSearchQuery(const std::string &query)
{
    if (query == rightPluginSearchQuery)
        return;
    rightPluginSearchQuery = query;
    _scheduleLocalRefresh();
}

void RuntimeRendererState::_markPluginInput()
{
    lastPluginInputAt = clock().nowMicros();
    _setLastGlobalInputAt(lastPluginInputAt);
}

TextModels &RuntimeRendererState::textModels()
{
    return *textModels_;
}

void RuntimeRendererState::_raiseRequestTabsRevision()
{
    ++requestTabsRevision;
    _scheduleLocalRefresh();
}

KeyValueTables &RuntimeRendererState::keyValueTables()
{
    return *keyValueTables_;
}

RuntimeBinds &RuntimeRendererState::binds()
{
    return *binds_;
}

NodePipeline &RuntimeRendererState::pipeline()
{
    return *pipeline_;
}

UiTargetRegistration &RuntimeRendererState::targetRegistration()
{
    return *registration;
}

UiTargetLookup &RuntimeRendererState::targetLookup()
{
    return *lookup;
}

TargetIdAssigner &RuntimeRendererState::targetIds()
{
    return *ids;
}

} // namespace ostrevan
