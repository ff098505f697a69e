#include "actions/ActionTable.h"

#include "common/JsonRead.h"
#include "runtime/RuntimeText.h"

#include <algorithm>

namespace ostrevan {
namespace {

std::vector<ActionRow> makeTable()
{
    using enum ActionEffect;
    constexpr ActionReader M = ActionReader::Main;
    constexpr ActionReader L = ActionReader::Legacy;
    constexpr ActionReader N = ActionReader::NodeRunner;
    // The device rows come first, in the order the node runner tries them against an action's
    // name and its command; the other readers' names are disjoint, so order matters to them
    // only between a prefix row and the exact rows (prefix rows are tried last).
    return {
        {TranscribeAudio, {"openai.transcribeAudio"}, {M, N}},
        {StartNativeVoice, {"nativeVoice.startRecording"}, {M, N}},
        {StopNativeVoice, {"nativeVoice.stopAndTranscribe"}, {M, N}},
        {RequestMicrophone, {"media.requestMicrophone", "microphone.request"}, {M, N}},
        {RequestCamera, {"media.requestCamera", "camera.request"}, {M, N}},
        {StartAudioRecording, {"media.startAudioRecording", "microphone.startRecording"}, {M, N}},
        {StopAudioRecording, {"media.stopAudioRecording", "microphone.stopRecording"}, {M, N}},
        {Bluetooth, {"bluetooth", "bluetooth.run", "ble", "ble.run"}, {M, N}},
        {Platform,
         {"platform", "platform.run", "system", "system.run", "device.run", "network.run",
          "clipboard.run", "secureStorage.run"},
         {M, L, N}},
        {ScanDirectoryPicker, {"core.plugin.scanDirectoryPicker"}, {N}},
        {ScanDirectoryPicker, {"scanDirectoryPicker"}, {L}},

        {Multi, {"multi", "action.multi"}, {M, L}},
        {ShowMessage, {"showMessage"}, {M, L, N}},
        {ShowModal, {"showModal"}, {M, L}},
        {ShowForm, {"showForm"}, {L}},
        {EditPluginData, {"editPluginData"}, {L, N}},
        {SaveTextFile, {"saveTextFile", "exportTextFile", "downloadTextFile"}, {M, L}},
        {SetPluginData, {"setPluginData"}, {M, L, N}},
        {SetFields, {"setFields"}, {M, L, N}},
        {PluginBus,
         {"pluginBus.output", "pluginBus.publish", "pluginBus.setVariable", "pluginBus.clearTrace",
          "bus.output", "bus.publish", "bus.setVariable", "bus.clearTrace"},
         {M, L, N}},

        {UiHide, {"ui.remove", "ui.hide"}, {M}},
        {UiShow, {"ui.show"}, {M}},
        {UiResetRuntimeUi, {"ui.resetRuntimeUi", "ui.resetRuntimeMutations", "ui.clearRuntimeUi"},
         {M}},
        {UiShowAll, {"ui.showAll", "ui.resetHidden"}, {M}},
        {UiFocus, {"ui.focus", "ui.requestFocus", "focus"}, {M}},
        {UiSetTextOrValue, {"ui.setText", "ui.setValue"}, {M, N}},
        {UiSetProps, {"ui.setProps"}, {M}},
        {UiEnableOrDisable, {"ui.disable", "ui.enable"}, {M}},
        {UiAppendOrPrepend, {"ui.append", "ui.prepend"}, {M}},
        {UiReplaceWith, {"ui.replaceWith"}, {M}},
        {UiEmpty, {"ui.empty"}, {M}},
        {UiClass, {"ui.addClass", "ui.removeClass"}, {M}},

        {SaveActiveRequestToCollection, {"saveActiveRequestToCollection"}, {M}},
        {TriggerTarget, {"triggerTarget", "ui.triggerTarget"}, {M}},
        {TriggerCoreTarget, {"triggerCoreTarget"}, {N}},
        {RunCommand, {"runCommand"}, {M}},
        {SendRequest, {"sendRequest"}, {N}},
        {Close, {"close"}, {N}},

        {DebugLog, {"debug.log"}, {L, N}},
        {OwnershipInspect, {"ui.ownership.inspect"}, {L, N}},
        {StartWorkflowRecording, {"workflow.startRecording", "workflow.createRecording"}, {L}},
        {StopWorkflowRecording, {"workflow.stopRecording"}, {L}},

        {Collection, {"collection."}, {L, N}, true},
        {UiOther, {"ui."}, {L}, true},
    };
}

bool rowMatches(const ActionRow &row, std::string_view name)
{
    return std::any_of(row.names.begin(), row.names.end(), [&](std::string_view listed) {
        return row.prefix ? name.starts_with(listed) : name == listed;
    });
}

} // namespace

bool ActionRow::acceptedBy(ActionReader reader) const
{
    return std::find(readers.begin(), readers.end(), reader) != readers.end();
}

const std::vector<ActionRow> &actionTable()
{
    static const std::vector<ActionRow> table = makeTable();
    return table;
}

const ActionRow *findAction(ActionReader reader, std::string_view name)
{
    for (bool prefixRows : {false, true}) {
        for (const ActionRow &row : actionTable()) {
            if (row.prefix == prefixRows && row.acceptedBy(reader) && rowMatches(row, name))
                return &row;
        }
    }
    return nullptr;
}

std::optional<std::string> actionNameFor(ActionReader reader, const Json &action)
{
    switch (reader) {
    case ActionReader::Main:
        return presentText(action, "__action");
    case ActionReader::Legacy:
    case ActionReader::Chaining: {
        std::optional<std::string> name = presentText(action, "__action");
        return name ? name : presentText(action, "action");
    }
    case ActionReader::Collection: {
        std::optional<std::string> name = presentText(action, "action");
        return name ? name : presentText(action, "__action");
    }
    case ActionReader::NodeRunner: {
        const Json *value = findMember(action, "action");
        if (!value || value->is_null())
            value = findMember(action, "__action");
        if (!value || value->is_null() || value->is_object())
            return std::nullopt;
        return valueText(*value);
    }
    }
    return std::nullopt;
}

bool isDeviceEffect(ActionEffect effect)
{
    using enum ActionEffect;
    switch (effect) {
    case StartNativeVoice:
    case StopNativeVoice:
    case RequestMicrophone:
    case RequestCamera:
    case StartAudioRecording:
    case StopAudioRecording:
    case Bluetooth:
    case Platform:
    case TranscribeAudio:
        return true;
    default:
        return false;
    }
}

std::vector<std::string_view> actionNamesOf(ActionReader reader,
                                            std::initializer_list<ActionEffect> effects)
{
    std::vector<std::string_view> names;
    for (const ActionRow &row : actionTable()) {
        if (!row.prefix && row.acceptedBy(reader) &&
            std::find(effects.begin(), effects.end(), row.effect) != effects.end())
            names.insert(names.end(), row.names.begin(), row.names.end());
    }
    return names;
}

} // namespace ostrevan
