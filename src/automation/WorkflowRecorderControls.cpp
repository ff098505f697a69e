#include "automation/WorkflowRecorderControls.h"

#include "actions/ActionRuntime.h"
#include "automation/RecordingConversion.h"
#include "automation/WorkflowRecorder.h"
#include "automation/WorkflowRecorderProps.h"
#include "common/Background.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "platform/Clipboard.h"
#include "platform/FilePicker.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace ostrevan {
namespace {

constexpr std::chrono::milliseconds messageDuration(4000);
const std::string recorderDataKey(pluginDataKey::runtimeInteractionRecorder);
const std::string replayFlagKey(pluginDataKey::runtimeInteractionRecorderReplayActive);

struct RecorderButtonSpec
{
    const char *id;
    const char *action;
};

constexpr RecorderButtonSpec recorderButtons[] = {
    {"workflowRecorderButton", "record"},
    {"workflowReplayRecordingButton", "play"},
    {"workflowSaveRecordingButton", "save"},
    {"workflowLoadRecordingButton", "load"},
};

std::string recorderStatus(bool recording, std::size_t steps)
{
    if (recording)
        return "Recording... " + std::to_string(steps) + " step(s)";
    if (steps == 0)
        return "No recording loaded";
    return std::to_string(steps) + " step(s) ready";
}

void setRecordingAndNotify(AppState &appState, Json recording, bool replayActive)
{
    if (!appState.pluginData.is_object())
        appState.pluginData = Json::object();
    if (replayActive)
        appState.pluginData[replayFlagKey] = true;
    else
        appState.pluginData.erase(replayFlagKey);
    appState.pluginData[recorderDataKey] = std::move(recording);
    appState.notifyListeners();
}

} // namespace

WorkflowRecorderDialogs unavailableWorkflowRecorderDialogs()
{
    WorkflowRecorderDialogs dialogs;
    dialogs.showRecordedWorkflow =
        [](RecordedWorkflowDialog) -> QCoro::Task<WorkflowRecorderDialogs::Choice> {
        throw Failure("The recorded workflow dialog is not available in this view");
        co_return WorkflowRecorderDialogs::Choice::Close;
    };
    dialogs.chooseRecordingFile = [](std::vector<workflowRecordingFiles::RecordingFileEntry>)
        -> QCoro::Task<std::optional<std::string>> {
        throw Failure("The replay file choice is not available in this view");
        co_return std::nullopt;
    };
    return dialogs;
}

WorkflowRecorderControls::WorkflowRecorderControls(RuntimeRendererState &state,
                                                   WorkflowRecorder &recorder,
                                                   ActionRuntime &actions)
    : dialogs(unavailableWorkflowRecorderDialogs()), state(state), recorder(recorder),
      actions(actions), alive(std::make_shared<bool>(true))
{
    recorder.showRecordedWorkflow = [this] { return showRecordingDialog(); };
    registerWorkflowRecorderNodeTypes(state.nodeTypes(), *this);
}

WorkflowRecorderControls::~WorkflowRecorderControls()
{
    *alive = false;
    recorder.showRecordedWorkflow = nullptr;
}

ViewNode WorkflowRecorderControls::workflowRecorderControls(NodeBuildContext &context)
{
    const bool recording = recorder.isRecordingWorkflow();
    const std::size_t steps = recorder.recordedSteps().size();
    ViewNode panel;
    panel.kind = "workflowRecorderPanel";
    panel.props = RecorderPanelProps{.status = recorderStatus(recording, steps),
                                     .border = dividerColor(context.theme),
                                     .color = context.theme.text,
                                     .statusSize = std::max(10.0, context.theme.bodySize - 2)};
    for (const RecorderButtonSpec &button : recorderButtons) {
        const std::string action = button.action;
        std::string label;
        bool enabled = true;
        if (action == "record")
            label = recording ? "Stop Recording" : "Record";
        else if (action == "play")
            label = "Play", enabled = steps > 0;
        else if (action == "save")
            label = "Save", enabled = steps > 0;
        else
            label = "Load";
        Json node{{"type", "button"}, {"id", button.id},  {"targetId", button.id},
                  {"text", label},    {"label", label},   {"value", label}};
        // Overrides reach the record but not the button, which always shows the recorder's state.
        panel.children.push_back(
            context.pipeline.inspectableNativeNode(std::move(node), [&](const Json &) {
                ViewNode view;
                view.kind = "workflowRecorderButton";
                view.props = RecorderButtonProps{.action = action,
                                                 .label = label,
                                                 .enabled = enabled,
                                                 .stop = action == "record" && recording,
                                                 .color = context.theme.text,
                                                 .danger = context.theme.danger};
                return view;
            }));
    }
    return panel;
}

void WorkflowRecorderControls::press(const std::string &button)
{
    if (state.isDisposed())
        return;
    if (button == "record") {
        if (recorder.isRecordingWorkflow())
            recorder.stopWorkflowRecording();
        else
            recorder.startWorkflowRecording();
        state.scheduleLocalRefresh();
    } else if (button == "play") {
        runInBackground(playCurrentWorkflowRecording(), "The workflow replay");
    } else if (button == "save") {
        runInBackground(saveCurrentWorkflowRecordingToDirectory(), "Saving the workflow recording");
    } else if (button == "load") {
        runInBackground(loadWorkflowRecordingFromDirectory(), "Loading a workflow recording");
    }
}

void WorkflowRecorderControls::runInBackground(QCoro::Task<> work, std::string what)
{
    logUnwaited(std::move(work), std::move(what));
}

void WorkflowRecorderControls::showMessage(const std::string &text)
{
    if (actions.ports.showTransientMessage)
        actions.ports.showTransientMessage(text, messageDuration);
}

// --- The "Recorded Workflow" dialog -------------------------------------------------------------

QCoro::Task<> WorkflowRecorderControls::showRecordingDialog()
{
    const std::shared_ptr<bool> living = alive;
    RecordedWorkflowDialog dialog;
    dialog.hasSteps = !recorder.recordedSteps().empty();
    dialog.prompt = dialog.hasSteps ? recorder.recordingAiPrompt() : std::string();
    dialog.copyPrompt = [this, living, prompt = dialog.prompt] {
        if (!*living)
            return;
        Clipboard *board = clipboard();
        if (!board) {
            debugPrint("RECORDER COPY PROMPT FAILED error=no clipboard");
            return;
        }
        board->setText(prompt);
        if (!state.isDisposed())
            showMessage("Recorded workflow prompt copied");
    };
    auto shown = dialogs.showRecordedWorkflow(std::move(dialog));
    const WorkflowRecorderDialogs::Choice choice = co_await shown;
    if (*living && choice == WorkflowRecorderDialogs::Choice::Clear)
        recorder.clearRecording();
}

// --- Replay -------------------------------------------------------------------------------------

QCoro::Task<> WorkflowRecorderControls::playCurrentWorkflowRecording()
{
    const Json steps = recorder.recordedSteps();
    if (steps.empty())
        co_return;
    // A second replay would clear the flags under the first one when it ends.
    if (recorder.workflowReplayActive()) {
        debugPrint("RECORDER REPLAY IGNORED reason=a replay is running");
        co_return;
    }
    const std::shared_ptr<bool> living = alive;
    // The workspace outlives every renderer: the flags are cleared even when this one is gone.
    AppState &appState = state.appState;
    Json restored = recorder.recorderData();
    restored["recording"] = false;
    recorder.setWorkflowReplayActive(true);
    setRecordingAndNotify(appState, restored, true);

    const Json scenario = recordingConversion::driverScenarioForSteps(steps);
    Json replay = Json::object();
    replay["__action"] = "multi";
    replay["actions"] = scenario.at("steps");
    std::exception_ptr failure;
    try {
        auto run = actions.interpreter.handlePluginActionResultAny(std::move(replay));
        co_await run;
    } catch (...) {
        failure = std::current_exception();
    }
    if (*living)
        recorder.setWorkflowReplayActive(false);
    setRecordingAndNotify(appState, std::move(restored), false);
    if (failure)
        debugPrint("RECORDER REPLAY FAILED error=" + failureText(failure));
}

// --- Saving -------------------------------------------------------------------------------------

std::optional<Json> WorkflowRecorderControls::workflowRecordingFromCurrent() const
{
    return workflowRecordingFiles::workflowRecordingFromCurrent(
        recorder.recorderData(), recorder.recordedSteps(), clock().nowMicros());
}

QCoro::Task<> WorkflowRecorderControls::saveCurrentWorkflowRecordingToDirectory()
{
    std::optional<Json> saved = workflowRecordingFromCurrent();
    if (!saved)
        co_return;
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No directory picker is available");
    const std::shared_ptr<bool> living = alive;
    auto pick = picker->pickDirectory("Choose Replay Save Directory");
    const std::optional<std::string> directory = co_await pick;
    if (!*living || !directory || trimmedText(*directory).empty())
        co_return;
    std::string path;
    try {
        path = workflowRecordingFiles::saveRecordingFile(*directory, *saved, clock().nowMicros());
    } catch (const std::exception &error) {
        debugPrint("RECORDER SAVE FAILED directory=" + *directory + " error=" + failureText(error));
        co_return;
    }
    (*saved)["filePath"] = path;
    (*saved)["savedToDirectoryAt"] = nowIsoUtc();
    recorder.setRecorderData(std::move(*saved));
    if (!state.isDisposed())
        showMessage("Replay saved: " + path);
}

// --- Loading ------------------------------------------------------------------------------------

QCoro::Task<> WorkflowRecorderControls::loadWorkflowRecordingFromDirectory()
{
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No directory picker is available");
    const std::shared_ptr<bool> living = alive;
    auto pick = picker->pickDirectory("Choose Replay Load Directory");
    const std::optional<std::string> directory = co_await pick;
    if (!*living || !directory || trimmedText(*directory).empty() ||
        !QFileInfo(QString::fromStdString(*directory)).isDir())
        co_return;
    auto choose = chooseWorkflowRecordingFileFromDirectory(*directory);
    const std::optional<std::string> file = co_await choose;
    if (!*living || !file)
        co_return;
    // Read and parsed away from the window: a file of megabytes does not freeze it.
    const std::string path = *file;
    QFuture<Json> reading =
        ostrevan::runInBackground<Json>([path] { return workflowRecordingFiles::readRecordingFile(path); });
    Json recording;
    try {
        recording = co_await reading;
    } catch (const std::exception &error) {
        debugPrint("RECORDER LOAD FAILED file=" + path + " error=" + failureText(error));
        co_return;
    }
    if (!*living)
        co_return;
    recording["filePath"] = path;
    recording["loadedFromDirectoryAt"] = nowIsoUtc();
    auto load = loadWorkflowRecording(std::move(recording));
    co_await load;
}

QCoro::Task<std::optional<std::string>>
WorkflowRecorderControls::chooseWorkflowRecordingFileFromDirectory(std::string directory)
{
    std::vector<workflowRecordingFiles::RecordingFileEntry> files =
        workflowRecordingFiles::recordingFilesIn(directory);
    if (files.empty())
        co_return std::nullopt;
    if (files.size() == 1 || state.isDisposed())
        co_return files.front().path;
    auto choose = dialogs.chooseRecordingFile(std::move(files));
    co_return co_await choose;
}

QCoro::Task<> WorkflowRecorderControls::loadWorkflowRecording(Json recording)
{
    recorder.setRecorderData(workflowRecordingFiles::loadedRecording(recording, clock().nowMicros()));
    co_return;
}

// --- The node type ------------------------------------------------------------------------------

namespace {

class WorkflowRecorderControlsNodeType : public NodeType
{
public:
    explicit WorkflowRecorderControlsNodeType(WorkflowRecorderControls &controls)
        : controls(controls)
    {}

    ViewNode build(const ShownNode &, NodeBuildContext &context) const override
    {
        return controls.workflowRecorderControls(context);
    }

private:
    WorkflowRecorderControls &controls;
};

} // namespace

void registerWorkflowRecorderNodeTypes(NodeTypeRegistry &registry,
                                       WorkflowRecorderControls &controls)
{
    registry.add({"workflowRecorderControls"},
                 std::make_shared<WorkflowRecorderControlsNodeType>(controls));
}

} // namespace ostrevan
