#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

using BleBytes = std::vector<std::uint8_t>;

// The adapter's state as the central sees it.
enum class BleAvailability
{
    unknown,
    resetting,
    unsupported,
    unauthorized,
    poweredOff,
    poweredOn
};

// One advertisement report of a device.
struct BleDeviceRecord
{
    std::string deviceId;
    // The advertised name reduced to printable ASCII and trimmed; null without a name.
    std::optional<std::string> name;
    std::optional<std::string> rawName;
    std::optional<std::int64_t> rssi;
    std::optional<bool> paired;
    std::vector<std::string> services;
    std::optional<bool> isSystemDevice;
    std::optional<std::int64_t> timestamp;
    std::vector<std::pair<std::int64_t, BleBytes>> manufacturerDataList;
    std::vector<std::pair<std::string, BleBytes>> serviceData;
};

struct BleCharacteristic
{
    std::string uuid;
    // Property names: "broadcast", "read", "writeWithoutResponse", "write", "notify",
    // "indicate", "authenticatedSignedWrites", "extendedProperties".
    std::vector<std::string> properties;
    std::vector<std::string> descriptors;
};

struct BleService
{
    std::string uuid;
    std::vector<BleCharacteristic> characteristics;
};

// What a scan looks for: any of the service UUIDs and any of the name prefixes; an empty list
// restricts nothing.
struct BleScanFilter
{
    std::vector<std::string> serviceUuids;
    std::vector<std::string> namePrefixes;
};

// A failure of the central. Its text is shown as it stands (no "Exception: " prefix).
class BleError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A Bluetooth LE central: the adapter, scans, and the GATT operations on one device at a time.
// Every call may fail with an exception whose text is shown to the plugin. Calls are made on the
// UI thread; the receivers are called there too, at any time between and during calls.
class BleCentral
{
public:
    using ScanReceiver = std::function<void(BleDeviceRecord record)>;
    // Device id, whether it is now connected, and the error that came with the change.
    using ConnectionReceiver =
        std::function<void(std::string deviceId, bool connected, std::optional<std::string> error)>;

    virtual ~BleCentral() = default;

    virtual QCoro::Task<BleAvailability> availability() = 0;
    virtual QCoro::Task<bool> hasPermissions() = 0;
    // Completes once the user has answered; the answer is read with hasPermissions.
    virtual QCoro::Task<> requestPermissions(bool withAndroidFineLocation) = 0;
    virtual QCoro::Task<bool> isScanning() = 0;
    // Completes once scanning has started; every device seen then goes to the scan receiver.
    virtual QCoro::Task<> startScan(BleScanFilter filter) = 0;
    virtual QCoro::Task<> stopScan() = 0;
    virtual QCoro::Task<> connect(std::string deviceId) = 0;
    virtual QCoro::Task<> disconnect(std::string deviceId) = 0;
    virtual QCoro::Task<std::vector<BleService>> discoverServices(std::string deviceId) = 0;
    virtual QCoro::Task<BleBytes> read(std::string deviceId, std::string service,
                                       std::string characteristic) = 0;
    virtual QCoro::Task<> write(std::string deviceId, std::string service,
                                std::string characteristic, BleBytes value,
                                bool withoutResponse) = 0;

    virtual void setScanReceiver(ScanReceiver receiver) = 0;
    virtual void setConnectionReceiver(ConnectionReceiver receiver) = 0;
};

} // namespace ostrevan
