#include "devices/BluetoothPluginService.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "devices/BoundedWait.h"
#include "devices/DeviceModules.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <utility>

namespace ostrevan {
namespace {

std::string currentFailureText()
{
    return failureText(std::current_exception());
}

std::string displayName(const BleDeviceRecord &record)
{
    if (record.name)
        return *record.name;
    if (record.rawName)
        return *record.rawName;
    return record.deviceId;
}

// The advertised name with everything outside printable ASCII removed (every byte of a UTF-8
// sequence is outside it, so whole characters go) and trimmed.
std::optional<std::string> printableName(const std::optional<std::string> &rawName)
{
    if (!rawName)
        return std::nullopt;
    std::string kept;
    for (char c : *rawName) {
        if (c >= ' ' && c <= '~')
            kept.push_back(c);
    }
    return trimmedText(kept);
}

std::string secondsText(std::chrono::milliseconds limit)
{
    const auto seconds = (limit.count() + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
}

} // namespace

BluetoothPluginService &BluetoothPluginService::instance()
{
    // Both live as long as the process: the radio's objects are not torn down at exit.
    static BleCentral *central = makeBleCentral().release();
    static auto *service = new BluetoothPluginService(*central, QtQueueTimers::shared());
    return *service;
}

BluetoothPluginService::BluetoothPluginService(BleCentral &central, QueueTimers &timers,
                                               BluetoothTimeLimits limits)
    : central(central), timers(timers), limits(limits)
{
    installScanReceiver();
    central.setConnectionReceiver(
        [this](std::string deviceId, bool connected, std::optional<std::string> error) {
            storeConnectionChange(deviceId, connected, std::move(error));
        });
}

BluetoothPluginService::~BluetoothPluginService()
{
    central.setScanReceiver({});
    central.setConnectionReceiver({});
}

void BluetoothPluginService::installScanReceiver()
{
    central.setScanReceiver([this](BleDeviceRecord record) { storeDevice(std::move(record)); });
}

void BluetoothPluginService::storeDevice(BleDeviceRecord record)
{
    if (record.deviceId.empty())
        return;
    record.name = printableName(record.rawName);
    auto known = devices.find(record.deviceId);
    if (known != devices.end()) {
        known->second = std::move(record);
        return;
    }
    if (deviceOrder.size() >= deviceTableLimit) {
        if (!std::exchange(tableFullReported, true))
            debugPrint("BLUETOOTH DEVICE TABLE FULL limit=" + std::to_string(deviceTableLimit));
        return;
    }
    deviceOrder.push_back(record.deviceId);
    devices.emplace(record.deviceId, std::move(record));
}

void BluetoothPluginService::storeConnectionChange(const std::string &deviceId, bool connected,
                                                   std::optional<std::string> error)
{
    connectionStates[deviceId] = connected ? "connected" : "disconnected";
    connectionErrors[deviceId] = std::move(error);
}

template <typename T>
QCoro::Task<T> BluetoothPluginService::bounded(QCoro::Task<T> work, std::chrono::milliseconds limit,
                                               const std::string &what)
{
    co_return co_await boundedWait<T>(timers, limit, std::move(work),
                                      "Bluetooth " + what + " timed out after " +
                                          secondsText(limit));
}

Json BluetoothPluginService::errorResult(const std::string &operation, const std::string &error,
                                         const std::optional<std::string> &deviceId)
{
    Json result = Json::object();
    result["ok"] = false;
    result["operation"] = operation;
    if (deviceId)
        result["deviceId"] = *deviceId;
    result["error"] = error;
    result["updatedAt"] = nowIsoLocal();
    return result;
}

QCoro::Task<Json> BluetoothPluginService::requestPermissions(bool withAndroidFineLocation)
{
    // Not guarded: a refused request is the caller's failure, not a result.
    co_await bounded(central.requestPermissions(withAndroidFineLocation), limits.permissionRequest,
                     "permission request");
    co_return co_await status();
}

QCoro::Task<Json> BluetoothPluginService::status()
{
    BleAvailability availability = BleAvailability::unknown;
    try {
        availability =
            co_await bounded(central.availability(), limits.adapter, "adapter state query");
    } catch (...) {
        co_return errorResult("status", currentFailureText());
    }
    Json hasPermissions = nullptr;
    try {
        hasPermissions =
            co_await bounded(central.hasPermissions(), limits.adapter, "permission check");
    } catch (...) {
    }
    try {
        scanning_ = co_await bounded(central.isScanning(), limits.adapter, "scanning query");
    } catch (...) {
    }
    Json result = Json::object();
    result["ok"] = true;
    result["operation"] = "status";
    result["availability"] = enumName(availability);
    result["hasPermissions"] = std::move(hasPermissions);
    result["scanning"] = scanning_;
    result["devices"] = devicesJson();
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

QCoro::Task<Json> BluetoothPluginService::scan(std::vector<std::string> namePrefixes,
                                               std::vector<std::string> serviceUuids,
                                               std::int64_t durationSeconds)
{
    const std::int64_t duration = std::clamp<std::int64_t>(durationSeconds, 1, 30);
    const std::size_t noted = deviceOrder.size();
    std::optional<std::string> failure;
    try {
        co_await bounded(central.requestPermissions(false), limits.permissionRequest,
                         "permission request");
        installScanReceiver();
        BleScanFilter filter{std::move(serviceUuids), std::move(namePrefixes)};
        co_await bounded(central.startScan(std::move(filter)), limits.scanControl, "scan start");
        scanning_ = true;
        co_await queueDelay(timers, std::chrono::seconds(duration));
        co_await bounded(central.stopScan(), limits.scanControl, "scan stop");
        scanning_ = false;
    } catch (...) {
        failure = currentFailureText();
    }
    if (failure) {
        try {
            co_await bounded(central.stopScan(), limits.scanControl, "scan stop");
        } catch (...) {
        }
        scanning_ = false;
        co_return errorResult("scan", *failure);
    }

    std::vector<const BleDeviceRecord *> sorted;
    sorted.reserve(deviceOrder.size());
    for (const std::string &id : deviceOrder)
        sorted.push_back(&devices.at(id));
    // Display names compare as UTF-16 code units, upper case before lower case.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const BleDeviceRecord *a, const BleDeviceRecord *b) {
                         return QString::fromStdString(displayName(*a)) <
                                QString::fromStdString(displayName(*b));
                     });
    Json list = Json::array();
    for (const BleDeviceRecord *record : sorted)
        list.push_back(deviceToJson(*record));

    Json result = Json::object();
    result["ok"] = true;
    result["operation"] = "scan";
    result["timeoutSeconds"] = duration;
    result["newDeviceCount"] = deviceOrder.size() - noted;
    result["devices"] = std::move(list);
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

QCoro::Task<Json> BluetoothPluginService::stopScan()
{
    try {
        co_await bounded(central.stopScan(), limits.scanControl, "scan stop");
    } catch (...) {
        co_return errorResult("stopScan", currentFailureText());
    }
    scanning_ = false;
    Json result = Json::object();
    result["ok"] = true;
    result["operation"] = "stopScan";
    result["scanning"] = false;
    result["devices"] = devicesJson();
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

QCoro::Task<Json> BluetoothPluginService::connect(std::string deviceId)
{
    if (trimmedText(deviceId).empty())
        co_return errorResult("connect", "deviceId is required.");
    std::optional<std::string> failure;
    bool timedOut = false;
    try {
        if (scanning_) {
            co_await bounded(central.stopScan(), limits.scanControl, "scan stop");
            scanning_ = false;
        }
        co_await bounded(central.connect(deviceId), limits.connect, "connect");
        connectionStates[deviceId] = "connected";
    } catch (const BoundedWaitTimeout &) {
        timedOut = true;
        failure = currentFailureText();
    } catch (...) {
        failure = currentFailureText();
    }
    if (failure) {
        // A connection that completes after we gave up must not linger unseen.
        if (timedOut) {
            try {
                co_await bounded(central.disconnect(deviceId), limits.disconnect, "disconnect");
            } catch (...) {
            }
        }
        co_return errorResult("connect", *failure, deviceId);
    }
    Json result = Json::object();
    result["ok"] = true;
    result["operation"] = "connect";
    result["deviceId"] = deviceId;
    result["connectionState"] = "connected";
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

QCoro::Task<Json> BluetoothPluginService::disconnect(std::string deviceId)
{
    if (trimmedText(deviceId).empty())
        co_return errorResult("disconnect", "deviceId is required.");
    try {
        co_await bounded(central.disconnect(deviceId), limits.disconnect, "disconnect");
    } catch (...) {
        co_return errorResult("disconnect", currentFailureText(), deviceId);
    }
    connectionStates[deviceId] = "disconnected";
    Json result = Json::object();
    result["ok"] = true;
    result["operation"] = "disconnect";
    result["deviceId"] = deviceId;
    result["connectionState"] = "disconnected";
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

QCoro::Task<Json> BluetoothPluginService::discoverServices(std::string deviceId)
{
    if (trimmedText(deviceId).empty())
        co_return errorResult("discoverServices", "deviceId is required.");
    std::vector<BleService> services;
    try {
        services = co_await bounded(central.discoverServices(deviceId), limits.discovery,
                                    "service discovery");
    } catch (...) {
        co_return errorResult("discoverServices", currentFailureText(), deviceId);
    }
    Json list = Json::array();
    for (const BleService &service : services)
        list.push_back(serviceToJson(service));
    Json result = Json::object();
    result["ok"] = true;
    result["operation"] = "discoverServices";
    result["deviceId"] = deviceId;
    result["services"] = std::move(list);
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

QCoro::Task<Json> BluetoothPluginService::read(std::string deviceId, std::string service,
                                               std::string characteristic)
{
    if (trimmedText(deviceId).empty() || trimmedText(service).empty() ||
        trimmedText(characteristic).empty())
        co_return errorResult("read", "deviceId, service, and characteristic are required.");
    BleBytes bytes;
    try {
        bytes =
            co_await bounded(central.read(deviceId, service, characteristic), limits.read, "read");
    } catch (...) {
        co_return errorResult("read", currentFailureText(), deviceId);
    }
    Json result = Json::object();
    result["ok"] = true;
    result["operation"] = "read";
    result["deviceId"] = deviceId;
    result["service"] = service;
    result["characteristic"] = characteristic;
    result["bytes"] = byteListOf(bytes);
    result["hex"] = hexOf(bytes);
    result["base64"] = base64Of(bytes);
    result["text"] = textOf(bytes);
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

QCoro::Task<Json> BluetoothPluginService::write(std::string deviceId, std::string service,
                                                std::string characteristic, Json value,
                                                bool withoutResponse)
{
    if (trimmedText(deviceId).empty() || trimmedText(service).empty() ||
        trimmedText(characteristic).empty())
        co_return errorResult("write", "deviceId, service, and characteristic are required.");
    BleBytes bytes;
    try {
        bytes = bytesFromPluginValue(value);
    } catch (...) {
        co_return errorResult("write", currentFailureText(), deviceId);
    }
    const std::string hex = hexOf(bytes);
    const std::size_t count = bytes.size();
    try {
        co_await bounded(
            central.write(deviceId, service, characteristic, std::move(bytes), withoutResponse),
            limits.write, "write");
    } catch (...) {
        co_return errorResult("write", currentFailureText(), deviceId);
    }
    Json result = Json::object();
    result["ok"] = true;
    result["operation"] = "write";
    result["deviceId"] = deviceId;
    result["service"] = service;
    result["characteristic"] = characteristic;
    result["bytesWritten"] = count;
    result["hex"] = hex;
    result["withoutResponse"] = withoutResponse;
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

} // namespace ostrevan
