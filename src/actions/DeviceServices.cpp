#include "actions/DeviceServices.h"

#include "devices/BluetoothPluginService.h"
#include "devices/HardwareMediaService.h"
#include "devices/PlatformBridgeService.h"

namespace ostrevan {
namespace {

class ProcessDeviceServices final : public DeviceServices
{
public:
    QCoro::Task<Json> runPlatformOperation(Json action) override
    {
        return PlatformBridgeService::instance().run(std::move(action));
    }

    QCoro::Task<Json> requestBluetoothPermissions(bool withAndroidFineLocation) override
    {
        return BluetoothPluginService::instance().requestPermissions(withAndroidFineLocation);
    }
    QCoro::Task<Json> bluetoothStatus() override
    {
        return BluetoothPluginService::instance().status();
    }
    QCoro::Task<Json> scanBluetooth(std::vector<std::string> namePrefixes,
                                    std::vector<std::string> serviceUuids,
                                    std::int64_t seconds) override
    {
        return BluetoothPluginService::instance().scan(std::move(namePrefixes),
                                                       std::move(serviceUuids), seconds);
    }
    QCoro::Task<Json> stopBluetoothScan() override
    {
        return BluetoothPluginService::instance().stopScan();
    }
    QCoro::Task<Json> connectBluetooth(std::string deviceId) override
    {
        return BluetoothPluginService::instance().connect(std::move(deviceId));
    }
    QCoro::Task<Json> disconnectBluetooth(std::string deviceId) override
    {
        return BluetoothPluginService::instance().disconnect(std::move(deviceId));
    }
    QCoro::Task<Json> discoverBluetoothServices(std::string deviceId) override
    {
        return BluetoothPluginService::instance().discoverServices(std::move(deviceId));
    }
    QCoro::Task<Json> readBluetooth(std::string deviceId, std::string service,
                                    std::string characteristic) override
    {
        return BluetoothPluginService::instance().read(std::move(deviceId), std::move(service),
                                                       std::move(characteristic));
    }
    QCoro::Task<Json> writeBluetooth(std::string deviceId, std::string service,
                                     std::string characteristic, Json value,
                                     bool withoutResponse) override
    {
        return BluetoothPluginService::instance().write(std::move(deviceId), std::move(service),
                                                        std::move(characteristic),
                                                        std::move(value), withoutResponse);
    }

    QCoro::Task<Json> requestMicrophonePermission() override
    {
        return HardwareMediaService::instance().requestMicrophonePermission();
    }
    QCoro::Task<Json> startAudioRecording() override
    {
        return HardwareMediaService::instance().startAudioRecording();
    }
    QCoro::Task<Json> stopAudioRecording() override
    {
        return HardwareMediaService::instance().stopAudioRecording();
    }
    QCoro::Task<Json> requestCameraPermission(bool audio) override
    {
        return HardwareMediaService::instance().requestCameraPermission(audio);
    }
    void stopCameraPermissionProbe() override
    {
        HardwareMediaService::instance().stopCameraPermissionProbe();
    }
};

} // namespace

DeviceServices &processDeviceServices()
{
    static ProcessDeviceServices services;
    return services;
}

} // namespace ostrevan
