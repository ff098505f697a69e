#include "runtime/RuntimeRendererState.h"

#include "actions/ActionRuntime.h"
#include "actions/CommandQueueTimers.h"
#include "common/Clock.h"
#include "common/GlobalInput.h"

#include "app/ThemeScope.h"
#include "plugins/PluginManager.h"
#include "runtime/BaseNodeSignatures.h"
#include "runtime/CollectionsTree.h"
#include "runtime/CollectionDialogs.h"
#include "runtime/KeyValueTables.h"
#include "runtime/NodePipeline.h"
#include "runtime/RequestEditors.h"
#include "runtime/RequestTabs.h"
#include "runtime/ResponseViewer.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetIds.h"
#include "runtime/UiTargetLookup.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/UiTargetTriggering.h"
#include "shell/ShellTargets.h"
#include "workspace/AppState.h"

namespace ostrevan {

RuntimeRendererState::RuntimeRendererState(AppState &appState, PluginManager &pluginManager,
                                           std::function<void()> requestRender)
    : RuntimeRendererState(appState, pluginManager, std::move(requestRender), builtinNodeTypes())
{}

RuntimeRendererState::RuntimeRendererState(AppState &appState, PluginManager &pluginManager,
                                           std::function<void()> requestRender,
                                           NodeTypeRegistry types)
    : appState(appState), pluginManager(pluginManager), requestRender(std::move(requestRender))
{
    textModels_ = std::make_unique<TextModels>();
    keyValueTables_ = std::make_unique<KeyValueTables>(*this);
    responseViewer_ = std::make_unique<ResponseViewer>(*this);
    requestEditors_ = std::make_unique<RequestEditors>(*this);
    requestTabs_ = std::make_unique<RequestTabs>(*this);
    collectionsTree_ = std::make_unique<CollectionsTree>(*this);
    collectionDialogs_ = std::make_unique<CollectionDialogs>(*this);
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
    actions = std::make_unique<ActionRuntime>(*this);
    installTargetTriggering();
    actions->ports.showAddHeaderDialog = [this] { return requestEditors_->_showAddHeaderDialog(); };
    actions->ports.saveActiveRequestToCollection = [this] {
        return collectionsTree_->_saveActiveRequestToCollection();
    };
    actions->ports.createCollectionWithNameDialog = [this] {
        return collectionDialogs_->_createCollectionWithNameDialog();
    };
    actions->ports.saveRequestToCollectionDialog = [this] {
        return collectionDialogs_->_saveRequestToCollectionDialog();
    };
    actions->ports.newRequestTabFast = [this] { return requestTabs_->_newRequestTabFast(); };
    actions->ports.syncActiveRequestIntoFastTab = [this] {
        requestTabs_->_syncActiveRequestIntoFastTab();
    };
    actions->ports.moveRequestDialog = [this](std::string requestId) {
        return collectionDialogs_->_moveRequestDialog(std::move(requestId));
    };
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
    actions->queue.cancelStartTimer();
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

void RuntimeRendererState::_recordBindWrite(const std::string &, const std::string &) {}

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

void RuntimeRendererState::_recordNodeClick(const Json &node)
{
    actions->ports.recordWorkflowStep("click", Json{{"node", node}});
}

void RuntimeRendererState::_markPluginInput()
{
    lastPluginInputAt = clock().nowMicros();
    _setLastGlobalInputAt(lastPluginInputAt);
}

void RuntimeRendererState::_runPluginCommandAfterInput(const std::string &commandId,
                                                       std::function<Json()> contextBuilder,
                                                       std::string label)
{
    actions->queue._runPluginCommandAfterInput(commandId, std::move(contextBuilder),
                                               std::move(label));
}

void RuntimeRendererState::_runPluginNodeCommandAfterInput(const std::string &command,
                                                           const Json &node)
{
    actions->queue._runPluginNodeCommandAfterInput(command, node);
}

QCoro::Task<> RuntimeRendererState::_handlePluginCommandResult(Json result, std::string label)
{
    return actions->queue._handlePluginCommandResult(std::move(result), std::move(label));
}

QCoro::Task<> RuntimeRendererState::_handlePluginActionResultAny(Json result)
{
    return actions->interpreter._handlePluginActionResultAny(std::move(result));
}

void RuntimeRendererState::_syncPluginManagerStateFromRenderer()
{
    actions->context._syncPluginManagerStateFromRenderer();
}

QCoro::Task<> RuntimeRendererState::_runAction(Json action, NodeActionRun options)
{
    return actions->runner._runAction(std::move(action), std::move(options));
}

QCoro::Task<> RuntimeRendererState::_commitRuntimePluginData(std::string key, Json value)
{
    return actions->interpreter._commitRuntimePluginData(std::move(key), std::move(value));
}

TextModels &RuntimeRendererState::textModels()
{
    return *textModels_;
}

CollectionsTree &RuntimeRendererState::collectionsTree()
{
    return *collectionsTree_;
}

CollectionDialogs &RuntimeRendererState::collectionDialogs()
{
    return *collectionDialogs_;
}

RequestEditors &RuntimeRendererState::requestEditors()
{
    return *requestEditors_;
}

ViewNode RuntimeRendererState::_bodyEditor(NodeBuildContext &context)
{
    return requestEditors_->_bodyEditor(context);
}

ViewNode RuntimeRendererState::_headersEditor(NodeBuildContext &context)
{
    return requestEditors_->_headersEditor(context);
}

QCoro::Task<> RuntimeRendererState::_showAddHeaderDialog()
{
    return requestEditors_->_showAddHeaderDialog();
}

void RuntimeRendererState::_raiseRequestTabsRevision()
{
    ++requestTabsRevision;
    _scheduleLocalRefresh();
}

RequestTabs &RuntimeRendererState::requestTabs()
{
    return *requestTabs_;
}

QCoro::Task<bool> RuntimeRendererState::_newRequestTabFast()
{
    return requestTabs_->_newRequestTabFast();
}

QCoro::Task<bool> RuntimeRendererState::_switchRequestTabFast(Json payload)
{
    return requestTabs_->_switchRequestTabFast(std::move(payload));
}

QCoro::Task<bool> RuntimeRendererState::_closeRequestTabFast(Json payload)
{
    return requestTabs_->_closeRequestTabFast(std::move(payload));
}

void RuntimeRendererState::_syncActiveRequestIntoFastTab()
{
    requestTabs_->_syncActiveRequestIntoFastTab();
}

ViewNode RuntimeRendererState::_requestTabsStrip(NodeBuildContext &context)
{
    return requestTabs_->_requestTabsStrip(context);
}

ViewNode RuntimeRendererState::_tabButton(const Json &node, NodeBuildContext &context)
{
    return requestTabs_->_tabButton(node, context);
}

KeyValueTables &RuntimeRendererState::keyValueTables()
{
    return *keyValueTables_;
}

ResponseViewer &RuntimeRendererState::responseViewer()
{
    return *responseViewer_;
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
