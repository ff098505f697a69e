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
    : appState(appState), pluginManager(pluginManager), requestRender_(std::move(requestRender)),
      unattachedActions_(std::make_unique<UnattachedRendererActions>()),
      actions_(unattachedActions_.get())
{
    textModels_ = std::make_unique<TextModels>();
    keyValueTables_ = std::make_unique<KeyValueTables>(*this);
    elementStates_ = std::make_unique<RuntimeElementStates>([this] { scheduleLocalRefresh(); });
    binds_ = std::make_unique<RuntimeBinds>(
        appState, *textModels_, [this](const std::string &path, const std::string &value) {
            recordBindWrite(path, value);
        });
    ids_ = std::make_unique<TargetIdAssigner>(uiTargetRegistry());
    registration_ = std::make_unique<UiTargetRegistration>(
        uiTargetRegistry(), *ids_, appState,
        [this](const std::string &path) { return readBind(path); });
    lookup_ = std::make_unique<UiTargetLookup>(uiTargetRegistry(), [this]() -> const Json & {
        return this->pluginManager.appDefinition();
    });
    signatures_ = std::make_unique<BaseNodeSignatures>(
        [this](const std::string &targetId) { runtimeUi().clearNodeOverrides(targetId); });
    pipeline_ =
        std::make_unique<NodePipeline>(*this, *ids_, *registration_, *signatures_, std::move(types));
}

RuntimeRendererState::~RuntimeRendererState() = default;

UiTargetRegistry &RuntimeRendererState::uiTargetRegistry()
{
    return UiTargetRegistry::shared();
}

ViewNode RuntimeRendererState::build(const Json &layout)
{
    registration_->beginBuild();
    elementStates_->beginBuild();
    keyValueTables_->beginBuild();
    ViewNode view = pipeline_->renderRoot(layout, ThemeScope::of());
    elementStates_->endBuild();
    registration_->endBuild();
    return view;
}

void RuntimeRendererState::dispose()
{
    disposed_ = true;
    // Pending delayed steps of the containers are dropped with the renderer.
    elementStates_->setTimers(nullptr);
    actions_->rendererDisposed();
    inputCommitTimers_.clear();
    // The input binds of the shared map stay: the action runtime removes them with their inputs.
    textModels_->clear();
}

RuntimeUiMutationController &RuntimeRendererState::runtimeUi()
{
    if (!runtimeUi_)
        runtimeUi_ =
            std::make_unique<RuntimeUiMutationController>([this] { scheduleLocalRefresh(); });
    return *runtimeUi_;
}

void RuntimeRendererState::rebuildRuntimeUi()
{
    pluginManager.scheduleRebuildAppDefinition();
    scheduleLocalRefresh();
}

void RuntimeRendererState::scheduleLocalRefresh()
{
    if (!disposed_ && requestRender_)
        requestRender_();
}

void RuntimeRendererState::setRuntimeNodeOverrides(const std::string &targetId,
                                                    const Json &overrides)
{
    if (overrides.is_object() && overrides.contains("expanded"))
        ++expandOverrideRevisions_[canonicalTargetId(targetId)];
    runtimeUi().setNodeOverrides(targetId, overrides);
}

Json RuntimeRendererState::runtimeNodeOverridesFor(const std::string &targetId)
{
    return runtimeUi().nodeOverridesFor(targetId);
}

int RuntimeRendererState::expandOverrideRevision(const std::string &targetId) const
{
    const auto found = expandOverrideRevisions_.find(canonicalTargetId(targetId));
    return found == expandOverrideRevisions_.end() ? 0 : found->second;
}

std::string RuntimeRendererState::readBind(const std::string &path)
{
    return binds_->readBind(path);
}

void RuntimeRendererState::writeBind(const std::string &path, const std::string &value)
{
    binds_->writeBind(path, value);
}

NodeTypeRegistry &RuntimeRendererState::nodeTypes()
{
    return pipeline_->types();
}

void RuntimeRendererState::attachActions(RendererActions *actions)
{
    actions_ = actions ? actions : unattachedActions_.get();
}

void RuntimeRendererState::attachRecorder(WorkflowRecorderHooks *hooks)
{
    recorder_ = hooks;
}

void RuntimeRendererState::recordWorkflowStep(const std::string &kind, Json fields)
{
    if (recorder_)
        recorder_->recordWorkflowStep(kind, std::move(fields));
}

void RuntimeRendererState::recordBindWrite(const std::string &path, const std::string &value)
{
    if (recorder_)
        recorder_->recordBindWrite(path, value);
}

void RuntimeRendererState::recordNodeClick(const Json &node)
{
    if (recorder_)
        recorder_->recordNodeClick(node);
}

RuntimeElementStates &RuntimeRendererState::elementStates()
{
    return *elementStates_;
}

void RuntimeRendererState::setRightPluginSearchQuery(const std::string &query)
{
    if (query == rightPluginSearchQuery_)
        return;
    rightPluginSearchQuery_ = query;
    scheduleLocalRefresh();
}

void RuntimeRendererState::markPluginInput()
{
    lastPluginInputAt_ = clock().nowMicros();
    setLastGlobalInputAt(lastPluginInputAt_);
}

TextModels &RuntimeRendererState::textModels()
{
    return *textModels_;
}

void RuntimeRendererState::raiseRequestTabsRevision()
{
    ++requestTabsRevision_;
    scheduleLocalRefresh();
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
    return *registration_;
}

UiTargetLookup &RuntimeRendererState::targetLookup()
{
    return *lookup_;
}

TargetIdAssigner &RuntimeRendererState::targetIds()
{
    return *ids_;
}

} // namespace ostrevan
