#include "devices/bluetooth/QtBleCentral.h"

#include "devices/bluetooth/QtBleLink.h"
#include "devices/bluetooth/BleUuids.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>

namespace ostrevan {
namespace {

std::string deviceIdOf(const QBluetoothDeviceInfo &info)
{
    // Linux and Windows name devices by address; macOS hides addresses behind a UUID.
    if (!info.address().isNull())
        return info.address().toString().toStdString();
    return info.deviceUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

bool matches(const QBluetoothDeviceInfo &info, const BleScanFilter &filter)
{
    if (!filter.serviceUuids.empty()) {
        const QList<QBluetoothUuid> advertised = info.serviceUuids();
        bool any = false;
        for (const std::string &uuid : filter.serviceUuids)
            any = any || advertised.contains(uuidFromText(uuid));
        if (!any)
            return false;
    }
    if (!filter.namePrefixes.empty()) {
        const QString name = info.name();
        bool any = false;
        for (const std::string &prefix : filter.namePrefixes)
            any = any || name.startsWith(QString::fromStdString(prefix));
        if (!any)
            return false;
    }
    return true;
}

std::string unavailableText(BleAvailability availability)
{
    if (availability == BleAvailability::poweredOff)
        return "Bluetooth is powered off.";
    return "Bluetooth LE is not supported on this machine: no Bluetooth adapter was found.";
}

constexpr std::size_t linkLimit = 64;

} // namespace

QtBleCentral::QtBleCentral(const DeviceModuleHost &host) : host(host) {}
QtBleCentral::~QtBleCentral() = default;

BleAvailability QtBleCentral::currentAvailability()
{
    if (QBluetoothLocalDevice::allDevices().isEmpty())
        return BleAvailability::unsupported;
    QBluetoothLocalDevice local;
    if (!local.isValid())
        return BleAvailability::unsupported;
    if (local.hostMode() == QBluetoothLocalDevice::HostPoweredOff)
        return BleAvailability::poweredOff;
    return BleAvailability::poweredOn;
}

QCoro::Task<BleAvailability> QtBleCentral::availability()
{
    co_return currentAvailability();
}

QCoro::Task<bool> QtBleCentral::hasPermissions()
{
    co_return true;
}

QCoro::Task<> QtBleCentral::requestPermissions(bool)
{
    co_return;
}

QCoro::Task<bool> QtBleCentral::isScanning()
{
    co_return agent && agent->isActive();
}

QCoro::Task<> QtBleCentral::startScan(BleScanFilter filter)
{
    const BleAvailability state = currentAvailability();
    if (state != BleAvailability::poweredOn)
        throw BleError(unavailableText(state));
    if (agent) {
        agent->stop();
        agent->deleteLater();
    }
    agent = new QBluetoothDeviceDiscoveryAgent(this);
    // Runs until stopped: the service times the scan.
    agent->setLowEnergyDiscoveryTimeout(0);
    auto shared = std::make_shared<BleScanFilter>(std::move(filter));
    QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                     [this, shared](const QBluetoothDeviceInfo &info) { report(info, *shared); });
    QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                     [this, shared](const QBluetoothDeviceInfo &info,
                                    QBluetoothDeviceInfo::Fields) { report(info, *shared); });
    agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    if (agent->error() != QBluetoothDeviceDiscoveryAgent::NoError)
        throw BleError(agent->errorString().toStdString());
    co_return;
}

QCoro::Task<> QtBleCentral::stopScan()
{
    if (agent && agent->isActive())
        agent->stop();
    co_return;
}

void QtBleCentral::report(const QBluetoothDeviceInfo &info, const BleScanFilter &filter)
{
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration) ||
        !matches(info, filter))
        return;
    const std::string id = deviceIdOf(info);
    if (seen.size() < 4096 || seen.count(id))
        seen[id] = std::make_unique<QBluetoothDeviceInfo>(info);
    if (!scanReceiver)
        return;

    BleDeviceRecord record;
    record.deviceId = id;
    if (!info.name().isEmpty())
        record.rawName = info.name().toStdString();
    if (info.rssi() != 0)
        record.rssi = info.rssi();
    if (!info.address().isNull()) {
        QBluetoothLocalDevice local;
        if (local.isValid())
            record.paired = local.pairingStatus(info.address()) != QBluetoothLocalDevice::Unpaired;
    }
    for (const QBluetoothUuid &uuid : info.serviceUuids())
        record.services.push_back(uuidText(uuid));
    record.timestamp = host.epochMillis();
    const QMultiHash<quint16, QByteArray> manufacturer = info.manufacturerData();
    for (auto it = manufacturer.cbegin(); it != manufacturer.cend(); ++it)
        record.manufacturerDataList.emplace_back(it.key(),
                                                 BleBytes(it.value().begin(), it.value().end()));
    const QMultiHash<QBluetoothUuid, QByteArray> serviceData = info.serviceData();
    for (auto it = serviceData.cbegin(); it != serviceData.cend(); ++it)
        record.serviceData.emplace_back(uuidText(it.key()),
                                        BleBytes(it.value().begin(), it.value().end()));
    scanReceiver(std::move(record));
}

QtBleLink &QtBleCentral::linkFor(const std::string &deviceId)
{
    if (auto known = links.find(deviceId); known != links.end())
        return *known->second;
    QBluetoothDeviceInfo info;
    if (auto advertised = seen.find(deviceId); advertised != seen.end()) {
        info = *advertised->second;
    } else {
        const QBluetoothAddress address(QString::fromStdString(deviceId));
        if (address.isNull())
            throw BleError("Unknown Bluetooth device: " + deviceId + ". Scan for it first.");
        info = QBluetoothDeviceInfo(address, QString(), 0);
        info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    }
    // Ids are the plugin's to choose: links that are not connected make room for new ones.
    if (links.size() >= linkLimit) {
        for (auto it = links.begin(); it != links.end();)
            it = it->second->isIdle() ? links.erase(it) : std::next(it);
    }
    auto link = std::make_unique<QtBleLink>(
        info, [this, deviceId](bool connected, std::optional<std::string> error) {
            if (connectionReceiver)
                connectionReceiver(deviceId, connected, std::move(error));
        });
    QtBleLink &held = *link;
    links.emplace(deviceId, std::move(link));
    return held;
}

QtBleLink &QtBleCentral::connectedLink(const std::string &deviceId)
{
    auto known = links.find(deviceId);
    if (known == links.end() || !known->second->isConnected())
        throw BleError("Bluetooth device " + deviceId + " is not connected.");
    return *known->second;
}

QCoro::Task<> QtBleCentral::connect(std::string deviceId)
{
    const BleAvailability state = currentAvailability();
    if (state != BleAvailability::poweredOn)
        throw BleError(unavailableText(state));
    co_await linkFor(deviceId).connectDevice();
}

QCoro::Task<> QtBleCentral::disconnect(std::string deviceId)
{
    if (auto known = links.find(deviceId); known != links.end())
        known->second->disconnectDevice();
    co_return;
}

QCoro::Task<std::vector<BleService>> QtBleCentral::discoverServices(std::string deviceId)
{
    co_return co_await connectedLink(deviceId).discoverServices();
}

QCoro::Task<BleBytes> QtBleCentral::read(std::string deviceId, std::string service,
                                         std::string characteristic)
{
    co_return co_await connectedLink(deviceId).read(service, characteristic);
}

QCoro::Task<> QtBleCentral::write(std::string deviceId, std::string service,
                                  std::string characteristic, BleBytes value, bool withoutResponse)
{
    co_await connectedLink(deviceId).write(service, characteristic, value, withoutResponse);
}

void QtBleCentral::setScanReceiver(ScanReceiver receiver)
{
    scanReceiver = std::move(receiver);
}

void QtBleCentral::setConnectionReceiver(ConnectionReceiver receiver)
{
    connectionReceiver = std::move(receiver);
}

} // namespace ostrevan

// The module's entry: the program loads it with the first use of Bluetooth.
extern "C" Q_DECL_EXPORT ostrevan::BleCentral *ostrevanMakeBleCentral(
    const ostrevan::DeviceModuleHost &host)
{
    return new ostrevan::QtBleCentral(host);
}
