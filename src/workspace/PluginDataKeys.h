#pragma once

#include <array>
#include <string_view>

namespace ostrevan {

// Keys of `AppState::pluginData` that the system itself reads or writes, and the one table of
// the entries that are filtered out of its views. Every module that writes such an entry, or
// builds a filtered copy of the map, names the key through this header.
namespace pluginDataKey {

// Workspace tabs.
inline constexpr std::string_view runtimeAppStateTabs = "runtimeAppStateTabs";
inline constexpr std::string_view runtimeAppStateSharedData = "runtimeAppStateSharedData";
inline constexpr std::string_view appStateTabRuns = "appStateTabRuns";

// Renderer, UI actions, UI robot and recorder.
inline constexpr std::string_view uiTargetRegistry = "uiTargetRegistry";
inline constexpr std::string_view uiRobot = "uiRobot";
inline constexpr std::string_view pendingUiRobotRun = "pendingUiRobotRun";
inline constexpr std::string_view uiRobotLastRun = "uiRobotLastRun";
inline constexpr std::string_view runtimeInteractionRecorder = "runtimeInteractionRecorder";
// Set while a recorded workflow replays; it holds for this run of the program only.
inline constexpr std::string_view runtimeInteractionRecorderReplayActive =
    "runtimeInteractionRecorderReplayActive";
inline constexpr std::string_view pluginDebugLogs = "pluginDebugLogs";
inline constexpr std::string_view runtimeHiddenTargets = "runtimeHiddenTargets";
inline constexpr std::string_view runtimeNodeOverrides = "runtimeNodeOverrides";
inline constexpr std::string_view runtimeNodeMutations = "runtimeNodeMutations";
inline constexpr std::string_view runtimeStyleRules = "runtimeStyleRules";
inline constexpr std::string_view runtimeSavedRecordings = "runtimeSavedRecordings";

// The last response of a send of the active request.
inline constexpr std::string_view lastResponse = "lastResponse";
inline constexpr std::string_view lastResponseBody = "lastResponseBody";
inline constexpr std::string_view lastResponseOk = "lastResponseOk";
inline constexpr std::string_view lastResponseError = "lastResponseError";
inline constexpr std::string_view lastResponseAt = "lastResponseAt";

// The request tabs of the request editor.
inline constexpr std::string_view requestTabsPlugin = "requestTabsPlugin";

// The QA grid overlay.
inline constexpr std::string_view qaGridPlugin = "qaGridPlugin";

// The plugin bus state.
inline constexpr std::string_view pluginBus = "pluginBus";

// The newest input diagnostics events, mirrored at every flush of the log.
inline constexpr std::string_view inputDiagnostics = "inputDiagnostics";

// The user's OpenAI key for the running program: a secret.
inline constexpr std::string_view openAiApiKey = "openAiApiKey";

} // namespace pluginDataKey

// How an entry is filtered:
// - transient: never saved; dropped at load and when a snapshot is applied;
// - runtimeOnly: left out of the runtime view that plugin code receives;
// - secret: removed from every view, at load and when a snapshot is applied.
struct PluginDataKeyRule
{
    std::string_view key;
    bool transient;
    bool runtimeOnly;
    bool secret;
};

// Transient entries are removed in this order.
// The replay flag is transient too: a program stopped during a replay must not start with
// recording blocked by a flag that no replay will clear.
inline constexpr std::array<PluginDataKeyRule, 11> pluginDataKeyRules = {{
    {pluginDataKey::uiTargetRegistry, true, true, false},
    {pluginDataKey::uiRobot, true, true, false},
    {pluginDataKey::pendingUiRobotRun, true, true, false},
    {pluginDataKey::runtimeInteractionRecorder, true, false, false},
    {pluginDataKey::runtimeInteractionRecorderReplayActive, true, false, false},
    {pluginDataKey::pluginDebugLogs, true, true, false},
    {pluginDataKey::runtimeHiddenTargets, true, false, false},
    {pluginDataKey::runtimeNodeOverrides, true, false, false},
    {pluginDataKey::runtimeNodeMutations, true, false, false},
    {pluginDataKey::uiRobotLastRun, false, true, false},
    {pluginDataKey::openAiApiKey, false, false, true},
}};

constexpr const PluginDataKeyRule *findPluginDataKeyRule(std::string_view key)
{
    for (const auto &rule : pluginDataKeyRules) {
        if (rule.key == key)
            return &rule;
    }
    return nullptr;
}

constexpr bool isTransientPluginDataKey(std::string_view key)
{
    const auto *rule = findPluginDataKeyRule(key);
    return rule && rule->transient;
}

constexpr bool isRuntimeOnlyPluginDataKey(std::string_view key)
{
    const auto *rule = findPluginDataKeyRule(key);
    return rule && rule->runtimeOnly;
}

constexpr bool isSecretPluginDataKey(std::string_view key)
{
    const auto *rule = findPluginDataKeyRule(key);
    return rule && rule->secret;
}

// Saved with the workspace: neither transient nor secret.
constexpr bool isSavedPluginDataKey(std::string_view key)
{
    const auto *rule = findPluginDataKeyRule(key);
    return !rule || (!rule->transient && !rule->secret);
}

} // namespace ostrevan
