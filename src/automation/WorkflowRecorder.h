#pragma once

#include "common/Json.h"
#include "runtime/WorkflowRecorderHooks.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace ostrevan {

class RuntimeRendererState;

// The workflow recorder of one renderer. While a recording runs it turns the renderer's bind
// writes, clicks, interface changes and commands into steps of the WorkflowRecording that
// lives in plugin data under "runtimeInteractionRecorder" (never saved; plugin code sees it).
// It attaches itself as the renderer's recorder for as long as it lives.
//
// Nothing is recorded while a replay runs: neither while this renderer replays
// (setWorkflowReplayActive) nor while plugin data holds exactly true under
// "runtimeInteractionRecorderReplayActive", which stops every renderer.
class WorkflowRecorder final : public WorkflowRecorderHooks
{
public:
    explicit WorkflowRecorder(RuntimeRendererState &state);
    ~WorkflowRecorder() override;
    WorkflowRecorder(const WorkflowRecorder &) = delete;
    WorkflowRecorder &operator=(const WorkflowRecorder &) = delete;

    // --- Hooks --------------------------------------------------------------------------------
    // One step of `kind` from `fields` (`targetId`, `node`, `bind`, `property`, `value`,
    // `props`, `childNode`, `command`, `payload`, and `notify`, false unless exactly true).
    // A notifying step schedules a workspace save and tells the workspace listeners on the next
    // turn of the event loop; a silent one shows at the next rebuild.
    void recordWorkflowStep(const std::string &kind, Json fields) override;
    // A silent setValue step for a write to `path`, on the first registered target bound to it
    // (else the core input of an active-request path, else the path itself). A write of the
    // value the path already holds records nothing.
    void recordBindWrite(const std::string &path, const std::string &value) override;
    // A notifying click step with the node, its command and payload.
    void recordNodeClick(const Json &node) override;

    // --- Recording ----------------------------------------------------------------------------
    bool isRecordingWorkflow() const;
    // A fresh recording {recording: true, startedAt, steps: []}; what was there before is gone.
    void startWorkflowRecording();
    // Stops the recording: `recording` false, `stoppedAt`, and the DriverScenario of its steps;
    // without a recording, a stopped one without steps.
    void stopWorkflowRecording();
    // Stops, then shows the recorded workflow (showRecordedWorkflow) while the renderer is
    // shown; completes when that is closed.
    QCoro::Task<> stopWorkflowRecordingAndShowPrompt();
    // Removes the recording.
    void clearRecording();

    // A copy of the recording, an empty map when there is none.
    Json recorderData() const;
    // Copies of the recording's step maps (other items skipped).
    Json recordedSteps() const;
    // Stores `recording` as the recording and tells the workspace listeners; saves nothing.
    void setRecorderData(Json recording);

    bool workflowReplayActive() const { return workflowReplayActive_; }
    void setWorkflowReplayActive(bool active) { workflowReplayActive_ = active; }

    // --- Conversions of the current recording ---------------------------------------------------
    std::string recordingReplayCommandBody() const;
    std::string recordingAiPrompt() const;

    // The "Recorded Workflow" dialog that stopping with the prompt opens; completes when it is
    // closed. Nothing is shown until the window installs it.
    std::function<QCoro::Task<>()> showRecordedWorkflow;

private:
    // Whether steps are taken now: a recording runs and no replay does.
    bool recordingOpen() const;
    const Json *recording() const;
    void notifySoon();

    RuntimeRendererState &state;
    bool workflowReplayActive_ = false;
    bool notifyPending = false;
    // The context of the deferred notifications: they die with the recorder.
    QObject timerContext;
};

} // namespace ostrevan
