#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevan {

// The device services that the device actions of plugins reach: the platform bridge, the
// Bluetooth LE service and the media service. The process's own forward to the process-wide
// services; tests hand the device action bridge fakes instead.
class DeviceServices
{
public:
    virtual ~DeviceServices() = default;

    // A platform operation chosen by the action's name; answers a result map and never fails.
    virtual QCoro::Task<Json> runPlatformOperation(Json action) = 0;

    // Bluetooth LE. Each answers a result map; only the permission request may fail.
    virtual QCoro::Task<Json> requestBluetoothPermissions(bool withAndroidFineLocation) = 0;
    virtual QCoro::Task<Json> bluetoothStatus() = 0;
    virtual QCoro::Task<Json> scanBluetooth(std::vector<std::string> namePrefixes,
                                            std::vector<std::string> serviceUuids,
                                            std::int64_t seconds) = 0;
    virtual QCoro::Task<Json> stopBluetoothScan() = 0;
    virtual QCoro::Task<Json> connectBluetooth(std::string deviceId) = 0;
    virtual QCoro::Task<Json> disconnectBluetooth(std::string deviceId) = 0;
    virtual QCoro::Task<Json> discoverBluetoothServices(std::string deviceId) = 0;
    virtual QCoro::Task<Json> readBluetooth(std::string deviceId, std::string service,
                                            std::string characteristic) = 0;
    virtual QCoro::Task<Json> writeBluetooth(std::string deviceId, std::string service,
                                             std::string characteristic, Json value,
                                             bool withoutResponse) = 0;

    // The microphone and the camera probe. Each answers a result map or fails.
    virtual QCoro::Task<Json> requestMicrophonePermission() = 0;
    virtual QCoro::Task<Json> startAudioRecording() = 0;
    virtual QCoro::Task<Json> stopAudioRecording() = 0;
    virtual QCoro::Task<Json> requestCameraPermission(bool audio) = 0;
    virtual void stopCameraPermissionProbe() = 0;
};

// The process's device services: PlatformBridgeService, BluetoothPluginService and
// HardwareMediaService, each made on first use.
DeviceServices &processDeviceServices();

} // namespace ostrevan
