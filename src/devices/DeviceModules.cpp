#include "devices/DeviceModules.h"

#include "common/Clock.h"
#include "common/Ids.h"
#include "common/ProgramModules.h"

namespace ostrevan {
namespace {

const DeviceModuleHost &programHost()
{
    static const DeviceModuleHost host{&epochMillis, &newMicrosecondId};
    return host;
}

// The central when Qt Bluetooth cannot be loaded: no adapter to be had, and every operation on
// one fails with the reason (as the failed task, like the central's own failures).
class UnavailableBleCentral final : public BleCentral
{
public:
    explicit UnavailableBleCentral(std::string reason)
        : failure("Bluetooth is unavailable: " + reason)
    {
    }

    QCoro::Task<BleAvailability> availability() override { co_return BleAvailability::unsupported; }
    QCoro::Task<bool> hasPermissions() override { co_return true; }
    QCoro::Task<> requestPermissions(bool) override { co_return; }
    QCoro::Task<bool> isScanning() override { co_return false; }
    QCoro::Task<> startScan(BleScanFilter) override
    {
        throw BleError(failure);
        co_return;
    }
    QCoro::Task<> stopScan() override { co_return; }
    QCoro::Task<> connect(std::string) override
    {
        throw BleError(failure);
        co_return;
    }
    QCoro::Task<> disconnect(std::string) override { co_return; }
    QCoro::Task<std::vector<BleService>> discoverServices(std::string) override
    {
        throw BleError(failure);
        co_return {};
    }
    QCoro::Task<BleBytes> read(std::string, std::string, std::string) override
    {
        throw BleError(failure);
        co_return {};
    }
    QCoro::Task<> write(std::string, std::string, std::string, BleBytes, bool) override
    {
        throw BleError(failure);
        co_return;
    }
    void setScanReceiver(ScanReceiver) override {}
    void setConnectionReceiver(ConnectionReceiver) override {}

private:
    std::string failure;
};

} // namespace

std::unique_ptr<BleCentral> makeBleCentral()
{
    static const ProgramModuleEntry module = loadProgramModule(
        "libostrevan_bluetooth.so", OSTREVAN_BLUETOOTH_MODULE_BUILD_PATH, "ostrevanMakeBleCentral");
    if (!module.entry)
        return std::make_unique<UnavailableBleCentral>(module.failure);
    return std::unique_ptr<BleCentral>(
        reinterpret_cast<MakeBleCentral>(module.entry)(programHost()));
}

MediaBackends makeMediaBackends()
{
    static const ProgramModuleEntry module =
        loadProgramModule("libostrevan_multimedia.so", OSTREVAN_MULTIMEDIA_MODULE_BUILD_PATH,
                          "ostrevanMakeMediaBackends");
    MediaBackends backends;
    if (module.entry)
        reinterpret_cast<MakeMediaBackends>(module.entry)(programHost(), backends);
    return backends;
}

} // namespace ostrevan
