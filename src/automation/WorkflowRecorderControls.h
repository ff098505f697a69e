#pragma once

#include "automation/WorkflowRecordingFiles.h"
#include "common/Json.h"
#include "runtime/ViewNode.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

class ActionRuntime;
class NodeTypeRegistry;
class RuntimeRendererState;
class WorkflowRecorder;
struct NodeBuildContext;

// What the "Recorded Workflow" dialog shows: the AI prompt of the recording (computed when the
// dialog opens), whether it has steps, and what "Copy AI Prompt" does.
struct RecordedWorkflowDialog
{
    std::string prompt;
    bool hasSteps = false;
    std::function<void()> copyPrompt;
};

// The dialogs of the recorder controls, as the widget that shows the renderer draws them.
// Until that widget installs them they fail with "<what> is not available in this view".
struct WorkflowRecorderDialogs
{
    enum class Choice
    {
        Close,
        Clear
    };
    // "Recorded Workflow": Clear, Copy AI Prompt (the dialog stays), Close; any other way of
    // closing it counts as Close.
    std::function<QCoro::Task<Choice>(RecordedWorkflowDialog dialog)> showRecordedWorkflow;
    // "Load Replay": the files in the order given; the tapped file's path, none after "Cancel".
    std::function<QCoro::Task<std::optional<std::string>>(
        std::vector<workflowRecordingFiles::RecordingFileEntry> files)>
        chooseRecordingFile;
};

WorkflowRecorderDialogs unavailableWorkflowRecorderDialogs();

// The recorder controls of one renderer: Record / Stop Recording, Play, Save and Load with the
// status line, the "Recorded Workflow" dialog, replay, and recording files. Every operation
// works on the recording of the renderer's WorkflowRecorder. The buttons are native: pressing
// them records nothing.
//
// A press starts its operation without waiting for it; what an operation throws reaches the
// debug log, never the user. A replay runs the recording's replay actions as one "multi" action
// through the main interpreter with both replay flags set, and restores the recording it started
// from however it ends; a second Play while a replay runs is ignored.
class WorkflowRecorderControls
{
public:
    WorkflowRecorderControls(RuntimeRendererState &state, WorkflowRecorder &recorder,
                             ActionRuntime &actions);
    ~WorkflowRecorderControls();
    WorkflowRecorderControls(const WorkflowRecorderControls &) = delete;
    WorkflowRecorderControls &operator=(const WorkflowRecorderControls &) = delete;

    // The panel as the recording stands now.
    ViewNode workflowRecorderControls(NodeBuildContext &context);

    // "Recorded Workflow"; completes when it is closed.
    QCoro::Task<> showRecordingDialog();
    QCoro::Task<> playCurrentWorkflowRecording();
    QCoro::Task<> saveCurrentWorkflowRecordingToDirectory();
    // The recording prepared for saving; none without steps.
    std::optional<Json> workflowRecordingFromCurrent() const;
    QCoro::Task<> loadWorkflowRecordingFromDirectory();
    QCoro::Task<std::optional<std::string>> chooseWorkflowRecordingFileFromDirectory(
        std::string directory);
    // Makes `recording` the current, stopped recording.
    QCoro::Task<> loadWorkflowRecording(Json recording);

    // What the panel's buttons do ("record", "play", "save", "load").
    void press(const std::string &button);

    WorkflowRecorderDialogs dialogs;

private:
    void runInBackground(QCoro::Task<> work, std::string what);
    void showMessage(const std::string &text);

    RuntimeRendererState &state;
    WorkflowRecorder &recorder;
    ActionRuntime &actions;
    std::shared_ptr<bool> alive;
};

// The workflowRecorderControls node: the panel of `controls`.
void registerWorkflowRecorderNodeTypes(NodeTypeRegistry &registry,
                                       WorkflowRecorderControls &controls);

} // namespace ostrevan
