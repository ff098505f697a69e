#pragma once

#include "common/Json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan {

// The readers of action maps. Each reads an action's name in its own way (`actionNameFor`) and
// accepts its own rows of the action table.
enum class ActionReader
{
    Main,       // `__action` only
    Legacy,     // `__action`, else `action`
    NodeRunner, // `action` (a map there is a native action), else `__action`; `command` beside it
    Collection, // `action`, else `__action`
    Chaining,   // `__action`, else `action`: how a command's result names its `runCommand`
};

// What an action does. The rows of the table name the effect; each reader applies it in its own
// way (the main interpreter commits plugin data through the renderer, the node runner writes and
// saves it at once, and so on).
enum class ActionEffect
{
    Multi,
    ShowMessage,
    ShowModal,
    ShowForm,
    EditPluginData,
    SaveTextFile,
    // Device operations: the same for every reader (`isDeviceEffect`).
    StartNativeVoice,
    StopNativeVoice,
    RequestMicrophone,
    RequestCamera,
    StartAudioRecording,
    StopAudioRecording,
    Bluetooth,
    Platform,
    TranscribeAudio,
    // Plugin data, fields, the bus.
    SetPluginData,
    SetFields,
    PluginBus,
    // Interface changes.
    UiHide,
    UiShow,
    UiResetRuntimeUi,
    UiShowAll,
    UiFocus,
    UiSetTextOrValue,
    UiSetProps,
    UiEnableOrDisable,
    UiAppendOrPrepend,
    UiReplaceWith,
    UiEmpty,
    UiClass,
    UiOther, // every other "ui." name (a prefix row)
    // Requests, targets and commands.
    SaveActiveRequestToCollection,
    TriggerTarget,
    TriggerCoreTarget,
    RunCommand,
    SendRequest,
    Close,
    // Collections, logs, reports, recording.
    Collection, // every "collection." name (a prefix row)
    DebugLog,
    OwnershipInspect,
    ScanDirectoryPicker,
    StartWorkflowRecording,
    StopWorkflowRecording,
};

// One row of the table: the names it answers (exact, case included, or prefixes) and which
// readers accept it.
struct ActionRow
{
    ActionEffect effect;
    std::vector<std::string_view> names;
    std::vector<ActionReader> readers;
    bool prefix = false;

    bool acceptedBy(ActionReader reader) const;
};

// Every action name the readers know, in one table. A reader finds the first row it accepts
// that lists the name; prefix rows are tried after every exact one.
const std::vector<ActionRow> &actionTable();
const ActionRow *findAction(ActionReader reader, std::string_view name);

// The name of an action map as `reader` reads it: the printed form of the member it reads;
// none when that member is absent or null (and, for the node runner, when it is a map).
std::optional<std::string> actionNameFor(ActionReader reader, const Json &action);

// Whether the effect is a device operation.
bool isDeviceEffect(ActionEffect effect);

// The names of the rows of these effects that `reader` accepts, in table order.
std::vector<std::string_view> actionNamesOf(ActionReader reader,
                                            std::initializer_list<ActionEffect> effects);

} // namespace ostrevan
