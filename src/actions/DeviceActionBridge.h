#pragma once

#include "actions/PluginDeviceServices.h"
#include "common/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

class AppState;
class DeviceServices;
class QueueTimers;

// Runs the device actions of one renderer: each picks the plugin id and the result key from the
// action, calls one device service and writes the answer into that plugin's entry of plugin data
// with a status text and a time stamp, then saves, notifies and asks for a rebuild. The entry is
// copied at the moment of the write, so overlapping actions for one plugin never undo each other.
//
// The bridge dies with its renderer. An answer that arrives afterwards (or after the renderer was
// disposed) is not written: the action then fails with rendererClosedText.
class DeviceActionBridge : public QObject, public PluginDeviceServices
{
public:
    // What the bridge reaches of its renderer. The functions are called only while the bridge
    // lives.
    struct Renderer
    {
        AppState &appState;
        std::function<void()> rebuildRuntimeUi;
        std::function<bool()> isDisposed;
        std::function<void(std::string text, std::chrono::milliseconds duration)>
            showTransientMessage;
        // Runs `openai.transcribeAudio` with its action map.
        std::function<QCoro::Task<>(Json action)> transcribe;
    };

    // How long a platform operation that neither waits for the user nor bounds itself is waited
    // for; past it the entry shows the time-out result and the operation's own answer is dropped.
    static constexpr std::chrono::seconds platformTimeLimit{3};
    static constexpr const char *platformTimeoutText =
        "Platform operation timed out after 3 seconds.";
    static constexpr const char *rendererClosedText =
        "The view that asked for this device action was closed before its result arrived.";

    // `services` and `timers` must outlive the bridge and every operation it started.
    DeviceActionBridge(Renderer renderer, DeviceServices &services, QueueTimers &timers);

    QCoro::Task<> runPlatformAction(Json action) override;
    QCoro::Task<> runBluetoothAction(Json action) override;
    QCoro::Task<> requestMicrophonePermissionAction(Json action) override;
    QCoro::Task<> requestCameraPermissionAction(Json action) override;
    QCoro::Task<> startAudioRecordingAction(Json action) override;
    QCoro::Task<> stopAudioRecordingAction(Json action) override;
    QCoro::Task<> startNativeVoiceRecordingAction(Json action) override;
    QCoro::Task<> stopNativeVoiceRecordingAction(Json action) override;
    QCoro::Task<> transcribePluginAudioAction(Json action) override;
    QCoro::Task<> saveTextFileFromPluginAction(Json action) override;

    // Platform operations the bridge waits for however long they take: the pickers, which wait
    // for the user, and the operations that bound their own duration.
    static bool waitsWithoutLimit(const std::string &operation);

    // The file name (only its last component: the user, not the plugin, picks the folder),
    // text, extensions and title of a save action. Fails when `allowedExtensions` holds
    // anything but texts.
    struct SaveRequest
    {
        std::string fileName;
        std::string text;
        std::vector<std::string> extensions;
        std::string title;
    };
    static SaveRequest saveRequestFor(const Json &action);

private:
    using Guard = QPointer<DeviceActionBridge>;
    // Fails with rendererClosedText unless the bridge lives and its renderer is not disposed.
    static void ensureOpen(const Guard &guard);

    // The plugin's entry as a map (a missing entry or one that is not a map gives an empty one).
    Json pluginDataMap(const std::string &pluginId) const;
    void writePlatformResult(const std::string &pluginId, const Json &result,
                             const std::string &resultKey);
    QCoro::Task<> writeBluetoothResult(std::string pluginId, Json result, std::string resultKey);
    QCoro::Task<> writeMediaResult(std::string pluginId, Json result, std::string resultKey,
                                   std::optional<std::string> status);
    // Stores the entry, then (for the Bluetooth and media writers) waits for the save before it
    // notifies and asks for a rebuild.
    QCoro::Task<> storeEntry(std::string pluginId, Json entry);
    QCoro::Task<Json> bluetoothResult(const std::string &operation, const Json &action);

    Renderer renderer;
    DeviceServices &services;
    QueueTimers &timers;
};

} // namespace ostrevan
