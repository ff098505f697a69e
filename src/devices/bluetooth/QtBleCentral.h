#pragma once

#include "devices/BleCentral.h"
#include "devices/DeviceModules.h"

#include <QObject>

#include <map>
#include <memory>

class QBluetoothDeviceDiscoveryAgent;
class QBluetoothDeviceInfo;

namespace ostrevan {

class QtBleLink;

// The central on Qt Bluetooth: the local adapter for availability, low-energy discovery with
// our own service and name filters, and one controller link per connected device.
//
// Qt 6.4 has no permission API and Linux asks no runtime Bluetooth permission: permissions
// count as held, and the request completes at once.
class QtBleCentral final : public QObject, public BleCentral
{
public:
    explicit QtBleCentral(const DeviceModuleHost &host);
    ~QtBleCentral() override;

    QCoro::Task<BleAvailability> availability() override;
    QCoro::Task<bool> hasPermissions() override;
    QCoro::Task<> requestPermissions(bool withAndroidFineLocation) override;
    QCoro::Task<bool> isScanning() override;
    QCoro::Task<> startScan(BleScanFilter filter) override;
    QCoro::Task<> stopScan() override;
    QCoro::Task<> connect(std::string deviceId) override;
    QCoro::Task<> disconnect(std::string deviceId) override;
    QCoro::Task<std::vector<BleService>> discoverServices(std::string deviceId) override;
    QCoro::Task<BleBytes> read(std::string deviceId, std::string service,
                               std::string characteristic) override;
    QCoro::Task<> write(std::string deviceId, std::string service, std::string characteristic,
                        BleBytes value, bool withoutResponse) override;

    void setScanReceiver(ScanReceiver receiver) override;
    void setConnectionReceiver(ConnectionReceiver receiver) override;

    // The adapter state now, without waiting.
    static BleAvailability currentAvailability();

private:
    void report(const QBluetoothDeviceInfo &info, const BleScanFilter &filter);
    QtBleLink &linkFor(const std::string &deviceId);
    QtBleLink &connectedLink(const std::string &deviceId);

    DeviceModuleHost host;
    QBluetoothDeviceDiscoveryAgent *agent = nullptr;
    ScanReceiver scanReceiver;
    ConnectionReceiver connectionReceiver;
    // The last advertisement of every device seen, to build a controller from.
    std::map<std::string, std::unique_ptr<QBluetoothDeviceInfo>> seen;
    std::map<std::string, std::unique_ptr<QtBleLink>> links;
};

} // namespace ostrevan
