#pragma once

#include "devices/BleCentral.h"
#include "devices/BleCompletion.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ostrevan::testing {

// A scripted Bluetooth LE central: advertisements, connect failures, service trees, read values
// and recorded writes. A device can be held (its operations wait) and made to disappear (what
// waits on it fails and the connection receiver hears it).
class SimulatedBleCentral final : public BleCentral
{
public:
    struct Write
    {
        std::string deviceId, service, characteristic;
        BleBytes bytes;
        bool withoutResponse;
    };

    // Script.
    BleAvailability availabilityState = BleAvailability::poweredOn;
    std::optional<std::string> availabilityFailure;
    bool permissionsHeld = true;
    std::optional<std::string> permissionCheckFailure;
    std::optional<std::string> permissionRequestFailure;
    bool scanningQueryFails = false;
    std::optional<std::string> startScanFailure;
    std::optional<std::string> stopScanFailure;
    // Reported to the scan receiver when the next scan starts (and then forgotten).
    std::vector<BleDeviceRecord> nextScanAdvertisements;
    std::map<std::string, std::string> connectFailures;
    std::map<std::string, std::vector<BleService>> serviceTrees;
    std::map<std::tuple<std::string, std::string, std::string>, BleBytes> readValues;
    // Devices whose operations wait until they disappear (or forever).
    std::set<std::string> heldDevices;

    // Record.
    std::vector<bool> permissionRequests;
    std::vector<BleScanFilter> scanFilters;
    int stopScanCalls = 0;
    std::vector<std::string> connectCalls;
    std::vector<std::string> disconnectCalls;
    std::vector<Write> writes;
    int callCount = 0;
    bool radioScanning = false;

    // Delivers an advertisement now, as a running scan would.
    void advertise(BleDeviceRecord record);
    // The device goes out of range: every operation waiting on it fails and, if it was
    // connected, the connection receiver hears the loss with `reason`.
    void disappear(const std::string &deviceId, const std::string &reason);
    bool isConnected(const std::string &deviceId) const { return connected.count(deviceId) > 0; }
    std::size_t waitingOperations() const;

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

    void setScanReceiver(ScanReceiver receiver) override { scanReceiver = std::move(receiver); }
    void setConnectionReceiver(ConnectionReceiver receiver) override
    {
        connectionReceiver = std::move(receiver);
    }

private:
    // Waits while the device is held; fails when it disappears meanwhile.
    QCoro::Task<> holdIfAsked(const std::string &deviceId);
    void requireKnown(const std::string &deviceId) const;
    void requireConnected(const std::string &deviceId) const;

    ScanReceiver scanReceiver;
    ConnectionReceiver connectionReceiver;
    std::set<std::string> known;
    std::set<std::string> connected;
    std::map<std::string, std::vector<std::shared_ptr<BleCompletion<void>>>> waiting;
};

// An advertisement with a name (or none) and a signal strength.
BleDeviceRecord advertisement(std::string deviceId, std::optional<std::string> rawName,
                              std::optional<std::int64_t> rssi = -60);

} // namespace ostrevan::testing
