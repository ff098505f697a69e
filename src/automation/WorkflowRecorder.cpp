#include "automation/WorkflowRecorder.h"

#include "automation/RecordedSteps.h"
#include "automation/RecordingConversion.h"
#include "common/Clock.h"
#include "common/Text.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/UiTargetRegistry.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QPointer>
#include <QTimer>

#include <array>
#include <utility>

namespace ostrevan {
namespace {

const std::string recorderKey(pluginDataKey::runtimeInteractionRecorder);
const std::string replayActiveKey(pluginDataKey::runtimeInteractionRecorderReplayActive);

// The core input that stands for an active-request or response path no control binds.
std::string targetIdForUnboundPath(const std::string &path)
{
    static const std::array<std::pair<const char *, const char *>, 5> cores{{
        {"activeRequest.url", "urlInput"},
        {"activeRequest.method", "methodDropdown"},
        {"activeRequest.name", "requestNameInput"},
        {"activeRequest.body", "bodyEditor"},
        {"response.body", "responseViewer"},
    }};
    for (const auto &[bound, targetId] : cores) {
        if (path == bound)
            return targetId;
    }
    return path;
}

} // namespace

WorkflowRecorder::WorkflowRecorder(RuntimeRendererState &state) : state(state)
{
    state.attachRecorder(this);
}

WorkflowRecorder::~WorkflowRecorder()
{
    state.attachRecorder(nullptr);
}

const Json *WorkflowRecorder::recording() const
{
    const Json *found = findMember(state.appState.pluginData, recorderKey);
    return found && found->is_object() ? found : nullptr;
}

bool WorkflowRecorder::isRecordingWorkflow() const
{
    const Json *data = recording();
    const Json *flag = data ? findMember(*data, "recording") : nullptr;
    return flag && flag->is_boolean() && flag->get<bool>();
}

bool WorkflowRecorder::recordingOpen() const
{
    if (!isRecordingWorkflow() || workflowReplayActive_)
        return false;
    const Json *replay = findMember(state.appState.pluginData, replayActiveKey);
    return !(replay && replay->is_boolean() && replay->get<bool>());
}

void WorkflowRecorder::recordWorkflowStep(const std::string &kind, Json fields)
{
    if (!recordingOpen())
        return;
    const Json *notifyMember = findMember(fields, "notify");
    const bool notify = notifyMember && notifyMember->is_boolean() && notifyMember->get<bool>();
    UiTargetRegistry &registry = RuntimeRendererState::uiTargetRegistry();
    // The record as readers see it, with the texts the registry holds apart.
    Json record;
    Json step = recordedSteps::make(
        kind, fields,
        [&registry, &record](const std::string &id) -> const Json * {
            const Json *found = registry.find(id);
            if (!found)
                return nullptr;
            record = registry.whole(*found);
            return &record;
        },
        clock().nowMicros());
    // The recording is changed where it lies: only its own key of plugin data is written.
    Json &data = state.appState.pluginData[recorderKey];
    recordedSteps::add(data["steps"], std::move(step));
    if (notify)
        notifySoon();
}

void WorkflowRecorder::recordBindWrite(const std::string &path, const std::string &value)
{
    if (!recordingOpen() || trimmedView(path).empty())
        return;
    // The command queue writes every bound input into its bind before each command: a write
    // that leaves the bound value as it is was no edit, and would repeat the last edit of every
    // bound input after every click.
    if (state.readBind(path) == value)
        return;
    const UiTargetRegistry &registry = RuntimeRendererState::uiTargetRegistry();
    const Json &records = registry.records();
    if (records.is_object()) {
        for (const auto &[targetId, record] : records.get_ref<const Json::object_t &>()) {
            const Json *bind = record.is_object() ? findMember(record, "bind") : nullptr;
            const bool bound = bind && (bind->is_string()
                                            ? bind->get_ref<const std::string &>() == path
                                            : !bind->is_null() && valueText(*bind) == path);
            if (bound) {
                recordWorkflowStep("setValue", Json{{"targetId", targetId},
                                                    {"node", registry.whole(record)},
                                                    {"bind", path},
                                                    {"value", value}});
                return;
            }
        }
    }
    recordWorkflowStep("setValue",
                       Json{{"targetId", targetIdForUnboundPath(path)}, {"bind", path}, {"value", value}});
}

void WorkflowRecorder::recordNodeClick(const Json &node)
{
    if (!recordingOpen())
        return;
    Json fields{{"node", node}, {"notify", true}};
    if (const Json *command = findMember(node, "command"); command && !command->is_null())
        fields["command"] = valueText(*command);
    if (const Json *payload = findMember(node, "payload"))
        fields["payload"] = *payload;
    recordWorkflowStep("click", std::move(fields));
}

void WorkflowRecorder::notifySoon()
{
    state.appState.scheduleSave();
    if (notifyPending)
        return;
    notifyPending = true;
    QTimer::singleShot(0, &timerContext, [this] {
        notifyPending = false;
        if (!state.isDisposed())
            state.appState.notifyListeners();
    });
}

void WorkflowRecorder::startWorkflowRecording()
{
    Json fresh = Json::object();
    fresh["recording"] = true;
    fresh["startedAt"] = nowIsoUtc();
    fresh["steps"] = Json::array();
    setRecorderData(std::move(fresh));
}

void WorkflowRecorder::stopWorkflowRecording()
{
    Json data = recorderData();
    const Json steps = recordedSteps();
    data["recording"] = false;
    data["stoppedAt"] = nowIsoUtc();
    data["driverScenario"] = recordingConversion::driverScenarioForSteps(steps);
    setRecorderData(std::move(data));
}

QCoro::Task<> WorkflowRecorder::stopWorkflowRecordingAndShowPrompt()
{
    stopWorkflowRecording();
    if (state.isDisposed() || !showRecordedWorkflow)
        co_return;
    co_await showRecordedWorkflow();
}

void WorkflowRecorder::clearRecording()
{
    Json &pluginData = state.appState.pluginData;
    if (pluginData.is_object())
        pluginData.erase(recorderKey);
    state.appState.notifyListeners();
}

Json WorkflowRecorder::recorderData() const
{
    const Json *data = recording();
    return data ? *data : Json::object();
}

Json WorkflowRecorder::recordedSteps() const
{
    Json steps = Json::array();
    const Json *data = recording();
    const Json *list = data ? findMember(*data, "steps") : nullptr;
    if (!list || !list->is_array())
        return steps;
    for (const Json &step : *list) {
        if (step.is_object())
            steps.push_back(step);
    }
    return steps;
}

void WorkflowRecorder::setRecorderData(Json recording)
{
    if (!state.appState.pluginData.is_object())
        state.appState.pluginData = Json::object();
    state.appState.pluginData[recorderKey] = std::move(recording);
    state.appState.notifyListeners();
}

std::string WorkflowRecorder::recordingReplayCommandBody() const
{
    return recordingConversion::recordingReplayCommandBody(recordedSteps());
}

std::string WorkflowRecorder::recordingAiPrompt() const
{
    return recordingConversion::recordingAiPrompt(recordedSteps());
}

} // namespace ostrevan
