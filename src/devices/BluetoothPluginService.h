#pragma once

#include "common/Json.h"
#include "common/QueueTimers.h"
#include "devices/BleCentral.h"

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

// How long each wait on the central may take before the operation answers an error: a device
// that walks away or a radio that stops answering must never hold a plugin's action for good.
struct BluetoothTimeLimits
{
    std::chrono::milliseconds adapter{5000}; // availability, permissions, scanning query
    // A permission request waits for the user to answer a dialog.
    std::chrono::milliseconds permissionRequest{60000};
    std::chrono::milliseconds scanControl{5000}; // starting and stopping a scan
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds disconnect{5000};
    std::chrono::milliseconds discovery{20000};
    std::chrono::milliseconds read{10000};
    std::chrono::milliseconds write{10000};
};

// The one process-wide service through which plugins reach Bluetooth LE devices. It remembers
// every device any scan reported and the last connection state and error of each, and answers
// every operation with a result map ({ok, operation, ..., updatedAt}); apart from the permission
// request of requestPermissions, no failure escapes as an exception.
class BluetoothPluginService
{
public:
    // Devices beyond this many are not remembered: a crowd of advertisers (or one that changes
    // its address on every report) must not grow every answer without end.
    static constexpr std::size_t deviceTableLimit = 1000;

    // The instance on the platform's central, created on first use.
    static BluetoothPluginService &instance();

    // `timers` bounds the waits and times the scan; both must outlive the service.
    BluetoothPluginService(BleCentral &central, QueueTimers &timers,
                           BluetoothTimeLimits limits = {});
    BluetoothPluginService(const BluetoothPluginService &) = delete;
    BluetoothPluginService &operator=(const BluetoothPluginService &) = delete;
    ~BluetoothPluginService();

    // Asks the central for permissions, then answers as status. A failure of the request itself
    // reaches the caller.
    QCoro::Task<Json> requestPermissions(bool withAndroidFineLocation);
    QCoro::Task<Json> status();
    // Scans for `durationSeconds` (clamped to 1..30) and answers every known device, sorted by
    // display name; never earlier than the duration.
    QCoro::Task<Json> scan(std::vector<std::string> namePrefixes,
                           std::vector<std::string> serviceUuids, std::int64_t durationSeconds);
    QCoro::Task<Json> stopScan();
    QCoro::Task<Json> connect(std::string deviceId);
    QCoro::Task<Json> disconnect(std::string deviceId);
    QCoro::Task<Json> discoverServices(std::string deviceId);
    QCoro::Task<Json> read(std::string deviceId, std::string service, std::string characteristic);
    QCoro::Task<Json> write(std::string deviceId, std::string service, std::string characteristic,
                            Json value, bool withoutResponse);

    bool scanning() const { return scanning_; }
    std::size_t deviceCount() const { return deviceOrder.size(); }

private:
    void installScanReceiver();
    void storeDevice(BleDeviceRecord record);
    void storeConnectionChange(const std::string &deviceId, bool connected,
                               std::optional<std::string> error);

    // Every known device as device JSON, in the order the ids were first reported.
    Json devicesJson() const;
    Json deviceToJson(const BleDeviceRecord &record) const;
    static Json serviceToJson(const BleService &service);
    static std::string companyIdHex(std::int64_t companyId);
    static std::string enumName(BleAvailability availability);
    static BleBytes bytesFromPluginValue(const Json &value);
    static BleBytes bytesFromHex(const std::string &text);
    static BleBytes bytesFromByteList(const Json &list);
    static BleBytes bytesFromBase64(const std::string &text);
    static std::string hexOf(const BleBytes &bytes);
    static std::string base64Of(const BleBytes &bytes);
    static std::string textOf(const BleBytes &bytes);
    static Json byteListOf(const BleBytes &bytes);
    static Json errorResult(const std::string &operation, const std::string &error,
                            const std::optional<std::string> &deviceId = std::nullopt);

    template <typename T>
    QCoro::Task<T> bounded(QCoro::Task<T> work, std::chrono::milliseconds limit,
                           const std::string &what);

    BleCentral &central;
    QueueTimers &timers;
    BluetoothTimeLimits limits;

    std::map<std::string, BleDeviceRecord> devices;
    std::vector<std::string> deviceOrder;
    std::map<std::string, std::string> connectionStates;
    std::map<std::string, std::optional<std::string>> connectionErrors;
    bool scanning_ = false;
    bool tableFullReported = false;
};

} // namespace ostrevan
