#include "actions/ActionRuntimePorts.h"

#include "actions/PluginModals.h"
#include "common/DebugLog.h"
#include "common/Failure.h"

namespace ostrevan {
namespace {

QCoro::Task<> failUnavailable(std::string what)
{
    throw Failure(what + " is not available in this view");
    co_return;
}

QCoro::Task<bool> failUnavailableBool(std::string what)
{
    throw Failure(what + " is not available in this view");
    co_return false;
}

} // namespace

ActionRuntimePorts unavailableActionRuntimePorts()
{
    ActionRuntimePorts ports;
    ports.handleOtherAction = [](Json action) {
        const std::string name = lenientText(action, "__action", lenientText(action, "action"));
        return failUnavailable("The action \"" + name + "\"");
    };
    ports.showMessage = [](Json) { return failUnavailable("The message dialog"); };
    ports.showPluginModal = [](Json) { return failUnavailable("The plugin modal"); };
    ports.normalizePluginModalAction = [](Json action) {
        return normalizePluginModalAction(std::move(action));
    };
    ports.triggerUiTargetById = [](std::string) { return failUnavailable("Pressing UI targets"); };
    ports.triggerCoreUiTarget = [](std::string) {
        return failUnavailableBool("Pressing core UI targets");
    };
    ports.focusTargetAfterFrame = [](std::string targetId) {
        debugPrint("FOCUS TARGET UNAVAILABLE target=" + targetId);
    };
    ports.newRequestTabFast = [] { return failUnavailableBool("Opening a new request tab"); };
    ports.showAddHeaderDialog = [] { return failUnavailable("The add header dialog"); };
    ports.saveActiveRequestToCollection = [] {
        return failUnavailable("Saving the request to a collection");
    };
    ports.createCollectionWithNameDialog = [] {
        return failUnavailable("The new collection dialog");
    };
    ports.saveRequestToCollectionDialog = [] {
        return failUnavailable("The save to collection dialog");
    };
    ports.moveRequestDialog = [](std::string) {
        return failUnavailable("The move request dialog");
    };
    ports.syncActiveRequestIntoFastTab = [] {};
    ports.showTransientMessage = [](std::string text, std::chrono::milliseconds) {
        debugPrint("TRANSIENT MESSAGE " + text);
    };
    ports.nearestNavigator = [] { return ActionNavigatorPtr(); };
    ports.rendererLayout = [] { return Json::object(); };
    ports.showJsonModal = [](Json) { return failUnavailable("The JSON modal"); };
    ports.editPluginDataDialog = [](Json) { return failUnavailable("The plugin data editor"); };
    ports.runCollectionAction = [](Json) { return failUnavailable("Collection actions"); };
    ports.handlePluginActionResult = [](Json) {
        return failUnavailable("Applying command results");
    };
    ports.startWorkflowRecording = [] {
        throw Failure("Workflow recording is not available in this view");
    };
    ports.stopWorkflowRecordingAndShowPrompt = [] {
        return failUnavailable("Workflow recording");
    };
    ports.showPluginForm = [](std::shared_ptr<PluginForm>) {
        return failUnavailableBool("The plugin form");
    };
    return ports;
}

} // namespace ostrevan
