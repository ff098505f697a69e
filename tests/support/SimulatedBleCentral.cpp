#include "support/SimulatedBleCentral.h"

namespace ostrevan::testing {

BleDeviceRecord advertisement(std::string deviceId, std::optional<std::string> rawName,
                              std::optional<std::int64_t> rssi)
{
    BleDeviceRecord record;
    record.deviceId = std::move(deviceId);
    record.name = rawName;
    record.rawName = std::move(rawName);
    record.rssi = rssi;
    return record;
}

void SimulatedBleCentral::advertise(BleDeviceRecord record)
{
    known.insert(record.deviceId);
    if (scanReceiver)
        scanReceiver(std::move(record));
}

void SimulatedBleCentral::disappear(const std::string &deviceId, const std::string &reason)
{
    heldDevices.erase(deviceId);
    known.erase(deviceId);
    if (auto held = waiting.find(deviceId); held != waiting.end()) {
        for (auto &completion : held->second)
            completion->fail("The device disconnected.");
        waiting.erase(held);
    }
    if (connected.erase(deviceId) && connectionReceiver)
        connectionReceiver(deviceId, false, reason);
}

std::size_t SimulatedBleCentral::waitingOperations() const
{
    std::size_t count = 0;
    for (const auto &[id, list] : waiting)
        count += list.size();
    return count;
}

QCoro::Task<> SimulatedBleCentral::holdIfAsked(const std::string &deviceId)
{
    if (!heldDevices.count(deviceId))
        co_return;
    auto completion = std::make_shared<BleCompletion<void>>();
    waiting[deviceId].push_back(completion);
    co_await completion->wait();
}

void SimulatedBleCentral::requireKnown(const std::string &deviceId) const
{
    if (!known.count(deviceId))
        throw BleError("Unknown device: " + deviceId);
}

void SimulatedBleCentral::requireConnected(const std::string &deviceId) const
{
    if (!connected.count(deviceId))
        throw BleError("Device " + deviceId + " is not connected.");
}

QCoro::Task<BleAvailability> SimulatedBleCentral::availability()
{
    ++callCount;
    if (availabilityFailure)
        throw BleError(*availabilityFailure);
    co_return availabilityState;
}

QCoro::Task<bool> SimulatedBleCentral::hasPermissions()
{
    ++callCount;
    if (permissionCheckFailure)
        throw BleError(*permissionCheckFailure);
    co_return permissionsHeld;
}

QCoro::Task<> SimulatedBleCentral::requestPermissions(bool withAndroidFineLocation)
{
    ++callCount;
    permissionRequests.push_back(withAndroidFineLocation);
    if (permissionRequestFailure)
        throw BleError(*permissionRequestFailure);
    co_return;
}

QCoro::Task<bool> SimulatedBleCentral::isScanning()
{
    ++callCount;
    if (scanningQueryFails)
        throw BleError("The adapter did not say whether it scans.");
    co_return radioScanning;
}

QCoro::Task<> SimulatedBleCentral::startScan(BleScanFilter filter)
{
    ++callCount;
    scanFilters.push_back(std::move(filter));
    if (startScanFailure)
        throw BleError(*startScanFailure);
    radioScanning = true;
    for (BleDeviceRecord &record : std::exchange(nextScanAdvertisements, {}))
        advertise(std::move(record));
    co_return;
}

QCoro::Task<> SimulatedBleCentral::stopScan()
{
    ++callCount;
    ++stopScanCalls;
    if (stopScanFailure)
        throw BleError(*stopScanFailure);
    radioScanning = false;
    co_return;
}

QCoro::Task<> SimulatedBleCentral::connect(std::string deviceId)
{
    ++callCount;
    connectCalls.push_back(deviceId);
    if (auto failure = connectFailures.find(deviceId); failure != connectFailures.end())
        throw BleError(failure->second);
    requireKnown(deviceId);
    co_await holdIfAsked(deviceId);
    connected.insert(deviceId);
    if (connectionReceiver)
        connectionReceiver(deviceId, true, std::nullopt);
}

QCoro::Task<> SimulatedBleCentral::disconnect(std::string deviceId)
{
    ++callCount;
    disconnectCalls.push_back(deviceId);
    if (connected.erase(deviceId) && connectionReceiver)
        connectionReceiver(deviceId, false, std::nullopt);
    co_return;
}

QCoro::Task<std::vector<BleService>> SimulatedBleCentral::discoverServices(std::string deviceId)
{
    ++callCount;
    requireConnected(deviceId);
    co_await holdIfAsked(deviceId);
    co_return serviceTrees[deviceId];
}

QCoro::Task<BleBytes> SimulatedBleCentral::read(std::string deviceId, std::string service,
                                                std::string characteristic)
{
    ++callCount;
    requireConnected(deviceId);
    co_await holdIfAsked(deviceId);
    auto value = readValues.find({deviceId, service, characteristic});
    if (value == readValues.end())
        throw BleError("Characteristic " + characteristic + " was not found.");
    co_return value->second;
}

QCoro::Task<> SimulatedBleCentral::write(std::string deviceId, std::string service,
                                         std::string characteristic, BleBytes value,
                                         bool withoutResponse)
{
    ++callCount;
    requireConnected(deviceId);
    co_await holdIfAsked(deviceId);
    writes.push_back({deviceId, service, characteristic, std::move(value), withoutResponse});
}

} // namespace ostrevan::testing
