#include "runtime/RuntimeRendererState.h"

#include "actions/ActionRuntime.h"
#include "plugins/PluginManager.h"
#include "runtime/AiUiContext.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/UiTargetTriggering.h"

// What the renderer does with its targets as a whole: the UI context, and pressing and focusing
// targets by id.

namespace ostrevan {

Json RuntimeRendererState::_currentUiContextForAi() const
{
    return AiUiContext::build(pluginManager.appDefinition(), _uiTargetRegistry().records());
}

void RuntimeRendererState::installTargetTriggering()
{
    triggering = std::make_unique<UiTargetTriggering>(*this, actions->ports, actions->context);
    ActionRuntimePorts &ports = actions->ports;
    ports.triggerUiTargetById = [this](std::string targetId) {
        return triggering->_triggerUiTargetById(std::move(targetId));
    };
    ports.triggerCoreUiTarget = [this](std::string targetId) {
        return triggering->_triggerCoreUiTarget(std::move(targetId));
    };
    ports.focusTargetAfterFrame = [this](std::string targetId) {
        triggering->_focusTargetAfterFrame(std::move(targetId));
    };
}

QCoro::Task<> RuntimeRendererState::_triggerUiTargetById(std::string targetId)
{
    return triggering->_triggerUiTargetById(std::move(targetId));
}

QCoro::Task<bool> RuntimeRendererState::_triggerCoreUiTarget(std::string targetId)
{
    return triggering->_triggerCoreUiTarget(std::move(targetId));
}

void RuntimeRendererState::_triggerUiTargetByIdInBackground(std::string targetId)
{
    triggering->_triggerUiTargetByIdInBackground(std::move(targetId));
}

void RuntimeRendererState::_focusTargetAfterFrame(const std::string &targetId, int attempts)
{
    triggering->_focusTargetAfterFrame(targetId, attempts);
}

} // namespace ostrevan
