#pragma once

#include "common/Json.h"

#include <optional>
#include <string>

namespace ostrevan {

// What a recording turns into: the replay action of each step, the DriverScenario of a step
// list, the command body that replays a whole recording, a ctx.dollar snippet and a one-line
// summary per step, and the prompt that asks the AI service for a replay plugin. Recorded
// values reach generated JavaScript only as JSON text, never pasted into it.
namespace recordingConversion {

// The action map that replays `step`.
Json recordedStepAction(const Json &step);
// The target that the step's replay addresses: every recorded way of sending the request
// (the send command, the Send button, a control labelled "send") folds to the core Send target.
std::string stableRecordedTargetId(const Json &step);
// The replay actions of `steps` that name a target or a command, in step order.
Json keptReplayActions(const Json &steps);
// {runId, record, captureEveryStep, steps}; the run id defaults to
// "recorded-workflow-<epoch milliseconds>".
Json driverScenarioForSteps(const Json &steps, std::optional<std::string> runId = std::nullopt);
// "return { __action: "multi", actions: [...] };" over the kept replay actions.
std::string recordingReplayCommandBody(const Json &steps);
// JavaScript for one step alone, against ctx.dollar.
std::string recordedStepCommand(const Json &step);
// "Click #sendButton (Send)", "Set activeRequest.url to https://…", …
std::string recordedStepSummary(const Json &step);
// The prompt for a plugin with a "Replay recorded workflow" button.
std::string recordingAiPrompt(const Json &steps);

} // namespace recordingConversion

} // namespace ostrevan
