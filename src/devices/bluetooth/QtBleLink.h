#pragma once

#include "devices/BleCentral.h"

#include <QObject>

#include <functional>
#include <map>

class QBluetoothDeviceInfo;
class QLowEnergyController;
class QLowEnergyService;

namespace ostrevan {

// The controller of one remote device: connection, the discovery of its services and their
// details, characteristic reads and writes. Every operation settles on its answer, on an error
// or on the device going away, whichever comes first.
class QtBleLink final : public QObject
{
public:
    // `onConnectionChange` hears every connect and disconnect, with the error that came with it.
    QtBleLink(
        const QBluetoothDeviceInfo &device,
        std::function<void(bool connected, std::optional<std::string> error)> onConnectionChange);
    ~QtBleLink() override;

    bool isConnected() const;
    // Neither connected nor on the way there: nothing waits on it.
    bool isIdle() const;
    QCoro::Task<> connectDevice();
    void disconnectDevice();
    QCoro::Task<std::vector<BleService>> discoverServices();
    QCoro::Task<BleBytes> read(const std::string &service, const std::string &characteristic);
    QCoro::Task<> write(const std::string &service, const std::string &characteristic,
                        const BleBytes &value, bool withoutResponse);

private:
    QCoro::Task<> discoverServiceList();
    QCoro::Task<QLowEnergyService *> serviceWithDetails(const std::string &uuid);

    QLowEnergyController *controller;
    bool servicesDiscovered = false;
    std::map<QString, QLowEnergyService *> services;
    std::optional<std::string> lastError;
};

} // namespace ostrevan
