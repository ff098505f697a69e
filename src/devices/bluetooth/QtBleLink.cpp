#include "devices/bluetooth/QtBleLink.h"

#include "devices/BleCompletion.h"
#include "devices/bluetooth/BleUuids.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>

#include <memory>

namespace ostrevan {
namespace {

constexpr const char *goneText = "The device disconnected.";

std::string serviceErrorText(QLowEnergyService::ServiceError error)
{
    switch (error) {
    case QLowEnergyService::OperationError:
        return "The Bluetooth operation is not possible now.";
    case QLowEnergyService::CharacteristicWriteError:
        return "Writing the characteristic failed.";
    case QLowEnergyService::DescriptorWriteError:
        return "Writing the descriptor failed.";
    case QLowEnergyService::CharacteristicReadError:
        return "Reading the characteristic failed.";
    case QLowEnergyService::DescriptorReadError:
        return "Reading the descriptor failed.";
    case QLowEnergyService::UnknownError:
    case QLowEnergyService::NoError:
        break;
    }
    return "The Bluetooth service reported an unknown error.";
}

std::vector<std::string> propertyNames(QLowEnergyCharacteristic::PropertyTypes properties)
{
    const std::pair<QLowEnergyCharacteristic::PropertyType, const char *> names[] = {
        {QLowEnergyCharacteristic::Broadcasting, "broadcast"},
        {QLowEnergyCharacteristic::Read, "read"},
        {QLowEnergyCharacteristic::WriteNoResponse, "writeWithoutResponse"},
        {QLowEnergyCharacteristic::Write, "write"},
        {QLowEnergyCharacteristic::Notify, "notify"},
        {QLowEnergyCharacteristic::Indicate, "indicate"},
        {QLowEnergyCharacteristic::WriteSigned, "authenticatedSignedWrites"},
        {QLowEnergyCharacteristic::ExtendedProperty, "extendedProperties"},
    };
    std::vector<std::string> list;
    for (const auto &[flag, name] : names) {
        if (properties.testFlag(flag))
            list.push_back(name);
    }
    return list;
}

} // namespace

QtBleLink::QtBleLink(const QBluetoothDeviceInfo &device,
                     std::function<void(bool, std::optional<std::string>)> onConnectionChange)
    : controller(QLowEnergyController::createCentral(device, this))
{
    QObject::connect(controller, &QLowEnergyController::connected, this,
                     [this, onConnectionChange] {
                         lastError.reset();
                         onConnectionChange(true, std::nullopt);
                     });
    QObject::connect(controller, &QLowEnergyController::disconnected, this,
                     [this, onConnectionChange] {
                         // Service objects die with the connection.
                         servicesDiscovered = false;
                         for (auto &[uuid, service] : services)
                             service->deleteLater();
                         services.clear();
                         onConnectionChange(false, lastError);
                     });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, this,
                     [this](QLowEnergyController::Error) {
                         lastError = controller->errorString().toStdString();
                     });
}

QtBleLink::~QtBleLink() = default;

bool QtBleLink::isConnected() const
{
    const auto state = controller->state();
    return state == QLowEnergyController::ConnectedState ||
           state == QLowEnergyController::DiscoveringState ||
           state == QLowEnergyController::DiscoveredState;
}

bool QtBleLink::isIdle() const
{
    return controller->state() == QLowEnergyController::UnconnectedState;
}

QCoro::Task<> QtBleLink::connectDevice()
{
    if (isConnected())
        co_return;
    auto done = std::make_shared<BleCompletion<void>>();
    auto *watch = new QObject(this);
    QObject::connect(controller, &QLowEnergyController::connected, watch,
                     [done] { done->succeed(); });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, watch,
                     [done, this](QLowEnergyController::Error) {
                         done->fail(controller->errorString().toStdString());
                     });
    QObject::connect(controller, &QLowEnergyController::disconnected, watch,
                     [done] { done->fail(goneText); });
    controller->connectToDevice();
    QPointer<QObject> guard(watch);
    co_await done->wait();
    if (guard)
        guard->deleteLater();
}

void QtBleLink::disconnectDevice()
{
    controller->disconnectFromDevice();
}

QCoro::Task<> QtBleLink::discoverServiceList()
{
    if (servicesDiscovered)
        co_return;
    if (!isConnected())
        throw BleError("The device is not connected.");
    auto done = std::make_shared<BleCompletion<void>>();
    QPointer<QObject> watch = new QObject(this);
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, watch,
                     [done] { done->succeed(); });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, watch,
                     [done, this](QLowEnergyController::Error) {
                         done->fail(controller->errorString().toStdString());
                     });
    QObject::connect(controller, &QLowEnergyController::disconnected, watch,
                     [done] { done->fail(goneText); });
    controller->discoverServices();
    co_await done->wait();
    if (watch)
        watch->deleteLater();
    servicesDiscovered = true;
}

QCoro::Task<QLowEnergyService *> QtBleLink::serviceWithDetails(const std::string &uuid)
{
    co_await discoverServiceList();
    const QBluetoothUuid wanted = uuidFromText(uuid);
    const QString key = wanted.toString();
    QLowEnergyService *service = nullptr;
    if (auto known = services.find(key); known != services.end()) {
        service = known->second;
    } else {
        if (!controller->services().contains(wanted))
            throw BleError("Service " + uuid + " was not found on the device.");
        service = controller->createServiceObject(wanted, this);
        if (!service)
            throw BleError("Service " + uuid + " was not found on the device.");
        services[key] = service;
    }
    if (service->state() == QLowEnergyService::RemoteServiceDiscovered)
        co_return service;
    auto done = std::make_shared<BleCompletion<void>>();
    QPointer<QObject> watch = new QObject(this);
    QObject::connect(service, &QLowEnergyService::stateChanged, watch,
                     [done](QLowEnergyService::ServiceState state) {
                         if (state == QLowEnergyService::RemoteServiceDiscovered)
                             done->succeed();
                     });
    QObject::connect(
        service, &QLowEnergyService::errorOccurred, watch,
        [done](QLowEnergyService::ServiceError error) { done->fail(serviceErrorText(error)); });
    QObject::connect(controller, &QLowEnergyController::disconnected, watch,
                     [done] { done->fail(goneText); });
    if (service->state() == QLowEnergyService::RemoteService)
        service->discoverDetails();
    co_await done->wait();
    if (watch)
        watch->deleteLater();
    co_return service;
}

QCoro::Task<std::vector<BleService>> QtBleLink::discoverServices()
{
    co_await discoverServiceList();
    std::vector<BleService> list;
    const QList<QBluetoothUuid> uuids = controller->services();
    QPointer<QtBleLink> self(this);
    for (const QBluetoothUuid &uuid : uuids) {
        QLowEnergyService *service = co_await serviceWithDetails(uuidText(uuid));
        if (!self)
            throw BleError(goneText);
        BleService entry{uuidText(uuid), {}};
        for (const QLowEnergyCharacteristic &characteristic : service->characteristics()) {
            BleCharacteristic item{
                uuidText(characteristic.uuid()), propertyNames(characteristic.properties()), {}};
            for (const QLowEnergyDescriptor &descriptor : characteristic.descriptors())
                item.descriptors.push_back(uuidText(descriptor.uuid()));
            entry.characteristics.push_back(std::move(item));
        }
        list.push_back(std::move(entry));
    }
    co_return list;
}

QCoro::Task<BleBytes> QtBleLink::read(const std::string &serviceUuid,
                                      const std::string &characteristicUuid)
{
    QPointer<QLowEnergyService> service = co_await serviceWithDetails(serviceUuid);
    if (!service)
        throw BleError(goneText);
    const QLowEnergyCharacteristic characteristic =
        service->characteristic(uuidFromText(characteristicUuid));
    if (!characteristic.isValid())
        throw BleError("Characteristic " + characteristicUuid + " was not found on service " +
                       serviceUuid + ".");
    auto done = std::make_shared<BleCompletion<BleBytes>>();
    QPointer<QObject> watch = new QObject(this);
    const QBluetoothUuid wanted = characteristic.uuid();
    QObject::connect(service, &QLowEnergyService::characteristicRead, watch,
                     [done, wanted](const QLowEnergyCharacteristic &read, const QByteArray &value) {
                         if (read.uuid() == wanted)
                             done->succeed(BleBytes(value.begin(), value.end()));
                     });
    QObject::connect(
        service, &QLowEnergyService::errorOccurred, watch,
        [done](QLowEnergyService::ServiceError error) { done->fail(serviceErrorText(error)); });
    QObject::connect(controller, &QLowEnergyController::disconnected, watch,
                     [done] { done->fail(goneText); });
    service->readCharacteristic(characteristic);
    BleBytes bytes = co_await done->wait();
    if (watch)
        watch->deleteLater();
    co_return bytes;
}

QCoro::Task<> QtBleLink::write(const std::string &serviceUuid,
                               const std::string &characteristicUuid, const BleBytes &value,
                               bool withoutResponse)
{
    const BleBytes bytes = value;
    QPointer<QLowEnergyService> service = co_await serviceWithDetails(serviceUuid);
    if (!service)
        throw BleError(goneText);
    const QLowEnergyCharacteristic characteristic =
        service->characteristic(uuidFromText(characteristicUuid));
    if (!characteristic.isValid())
        throw BleError("Characteristic " + characteristicUuid + " was not found on service " +
                       serviceUuid + ".");
    const QByteArray data(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    auto done = std::make_shared<BleCompletion<void>>();
    QPointer<QObject> watch = new QObject(this);
    const QBluetoothUuid wanted = characteristic.uuid();
    QObject::connect(service, &QLowEnergyService::characteristicWritten, watch,
                     [done, wanted](const QLowEnergyCharacteristic &written, const QByteArray &) {
                         if (written.uuid() == wanted)
                             done->succeed();
                     });
    QObject::connect(
        service, &QLowEnergyService::errorOccurred, watch,
        [done](QLowEnergyService::ServiceError error) { done->fail(serviceErrorText(error)); });
    QObject::connect(controller, &QLowEnergyController::disconnected, watch,
                     [done] { done->fail(goneText); });
    service->writeCharacteristic(characteristic, data,
                                 withoutResponse ? QLowEnergyService::WriteWithoutResponse
                                                 : QLowEnergyService::WriteWithResponse);
    // A write without response is never confirmed: handing it over is all there is.
    if (withoutResponse)
        done->succeed();
    co_await done->wait();
    if (watch)
        watch->deleteLater();
}

} // namespace ostrevan
