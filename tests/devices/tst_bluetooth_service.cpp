#include "common/Failure.h"
#include "common/Json.h"
#include "devices/BluetoothPluginService.h"
#include "support/FakeClock.h"
#include "support/SimulatedBleCentral.h"
#include "support/VirtualQueueTimers.h"

#include <QTest>

#include <memory>

// Failed comparisons show the values.
namespace QTest {
template <> inline char *toString(const std::string &text)
{
    return qstrdup(text.c_str());
}
template <> inline char *toString(const std::vector<std::string> &list)
{
    return qstrdup(ostrevan::dumpJson(ostrevan::Json(list)).c_str());
}
template <> inline char *toString(const std::optional<std::string> &text)
{
    return qstrdup(text ? text->c_str() : "(none)");
}
} // namespace QTest

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;

// JSON values compare as their compact text, which a failure shows.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(dumpJson(actual), dumpJson(Json(expected)))
using ostrevan::testing::advertisement;
using ostrevan::testing::FakeClock;
using ostrevan::testing::SimulatedBleCentral;
using ostrevan::testing::VirtualQueueTimers;

namespace {

// An operation under way: its answer, or the failure it raised, once it ends.
class Pending
{
public:
    explicit Pending(QCoro::Task<Json> task) : outcome(std::make_shared<Outcome>())
    {
        runner = capture(std::move(task), outcome);
    }
    bool done() const { return outcome->done; }
    const Json &result() const { return outcome->result; }
    const std::optional<std::string> &failure() const { return outcome->failure; }

private:
    struct Outcome
    {
        bool done = false;
        Json result;
        std::optional<std::string> failure;
    };
    static QCoro::Task<> capture(QCoro::Task<Json> task, std::shared_ptr<Outcome> outcome)
    {
        try {
            outcome->result = co_await std::move(task);
        } catch (const std::exception &error) {
            outcome->failure = failureText(error);
        }
        outcome->done = true;
    }
    std::shared_ptr<Outcome> outcome;
    QCoro::Task<> runner;
};

std::vector<std::string> keysOf(const Json &map)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : map.items())
        keys.push_back(key);
    return keys;
}

std::vector<std::string> deviceIds(const Json &result)
{
    std::vector<std::string> ids;
    for (const Json &device : result.at("devices"))
        ids.push_back(device.at("deviceId").get<std::string>());
    return ids;
}

std::string hexOf(const BleBytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))
        .toHex()
        .toStdString();
}

} // namespace

class tst_BluetoothService : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<SimulatedBleCentral> central;
    std::unique_ptr<BluetoothPluginService> service;

    // Runs an operation that needs no time to pass.
    Json answer(QCoro::Task<Json> task)
    {
        Pending pending(std::move(task));
        for (int i = 0; i < 10 && !pending.done(); ++i)
            timers->advanceMicros(0);
        if (!pending.done())
            return Json("still waiting");
        return pending.result();
    }
    // Connects a device the central has seen.
    void connectDevice(const std::string &id)
    {
        central->advertise(advertisement(id, "Sensor " + id));
        const Json connected = answer(service->connect(id));
        QCOMPARE_JSON(connected.at("ok"), true);
    }

private Q_SLOTS:
    void init()
    {
        clock = std::make_unique<FakeClock>();
        timers = std::make_unique<VirtualQueueTimers>(*clock);
        central = std::make_unique<SimulatedBleCentral>();
        service = std::make_unique<BluetoothPluginService>(*central, *timers);
    }
    void cleanup()
    {
        service.reset();
        central.reset();
        timers.reset();
        clock.reset();
    }

    void scanDurationIsClampedAndWaitedOut_data();
    void scanDurationIsClampedAndWaitedOut();
    void secondScanListsEarlierDevicesAndCountsOnlyNewOnes();
    void scanSortsByDisplayName();
    void scanStartFailureAnswersErrorAndStops();
    void deviceJsonCarriesRecordAndConnectionState();
    void connectStopsARunningScan();
    void argumentChecksComeBeforeTheCentral_data();
    void argumentChecksComeBeforeTheCentral();
    void connectFailureNamesTheDevice();
    void permissionRequestAnswersStatus();
    void statusSurvivesFailingChecks();
    void writeValues_data();
    void writeValues();
    void readAnswersAllFourForms_data();
    void readAnswersAllFourForms();
    void discoverServicesAnswersTheTree();
    void everyWaitOnTheDeviceIsBounded_data();
    void everyWaitOnTheDeviceIsBounded();
    void deviceThatDisappearsMidReadAnswersTheErrorForm();
    void deviceTableIsCapped();
};

void tst_BluetoothService::scanDurationIsClampedAndWaitedOut_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("used");
    QTest::newRow("zero runs one second") << 0 << 1;
    QTest::newRow("negative runs one second") << -5 << 1;
    QTest::newRow("eight as asked") << 8 << 8;
    QTest::newRow("forty-five runs thirty") << 45 << 30;
}

void tst_BluetoothService::scanDurationIsClampedAndWaitedOut()
{
    QFETCH(int, asked);
    QFETCH(int, used);
    central->nextScanAdvertisements.push_back(advertisement("01", "Early"));
    Pending scan(service->scan({}, {}, asked));
    timers->advanceMillis(used * 1000 - 1);
    QVERIFY(!scan.done());
    QVERIFY(service->scanning());
    timers->advanceMillis(1);
    QVERIFY(scan.done());
    QCOMPARE_JSON(scan.result().at("ok"), true);
    QCOMPARE_JSON(scan.result().at("timeoutSeconds"), used);
    QCOMPARE(keysOf(scan.result()),
             (std::vector<std::string>{"ok", "operation", "timeoutSeconds", "newDeviceCount",
                                       "devices", "updatedAt"}));
    QVERIFY(!service->scanning());
    QCOMPARE(central->stopScanCalls, 1);
    QCOMPARE(central->permissionRequests, std::vector<bool>{false});
}

void tst_BluetoothService::secondScanListsEarlierDevicesAndCountsOnlyNewOnes()
{
    central->nextScanAdvertisements = {advertisement("A", "Alpha"), advertisement("B", "Bravo")};
    Pending first(service->scan({"Al", "Br"}, {"180d"}, 1));
    timers->advanceMillis(1000);
    QCOMPARE_JSON(first.result().at("newDeviceCount"), 2);
    QCOMPARE(central->scanFilters.at(0).namePrefixes, (std::vector<std::string>{"Al", "Br"}));
    QCOMPARE(central->scanFilters.at(0).serviceUuids, std::vector<std::string>{"180d"});

    // B reports again with a new strength: it keeps its place, and only C is new.
    central->nextScanAdvertisements = {advertisement("C", "Charlie"),
                                       advertisement("B", "Bravo", -30)};
    Pending second(service->scan({}, {}, 1));
    timers->advanceMillis(1000);
    QCOMPARE_JSON(second.result().at("newDeviceCount"), 1);
    QCOMPARE(deviceIds(second.result()), (std::vector<std::string>{"A", "B", "C"}));

    const Json status = answer(service->status());
    QCOMPARE(deviceIds(status), (std::vector<std::string>{"A", "B", "C"}));
    QCOMPARE_JSON(status.at("devices").at(1).at("rssi"), -30);
}

void tst_BluetoothService::scanSortsByDisplayName()
{
    central->nextScanAdvertisements = {advertisement("ff:01", "beta"),
                                       advertisement("ff:02", "Alpha"),
                                       advertisement("00:11", std::nullopt),
                                       advertisement("ff:03", std::string("\x01\x7f\x02", 3))};
    Pending scan(service->scan({}, {}, 1));
    timers->advanceMillis(1000);
    QCOMPARE(deviceIds(scan.result()),
             (std::vector<std::string>{"ff:03", "00:11", "ff:02", "ff:01"}));
    const Json &unprintable = scan.result().at("devices").at(0);
    QCOMPARE_JSON(unprintable.at("name"), "");
    QCOMPARE_JSON(unprintable.at("rawName"), std::string("\x01\x7f\x02", 3));
    QCOMPARE_JSON(scan.result().at("devices").at(1).at("name"), nullptr);

    // status keeps the order of first reports.
    QCOMPARE(deviceIds(answer(service->status())),
             (std::vector<std::string>{"ff:01", "ff:02", "00:11", "ff:03"}));
}

void tst_BluetoothService::scanStartFailureAnswersErrorAndStops()
{
    central->startScanFailure = "Scanning is not allowed now.";
    const Json result = answer(service->scan({}, {}, 10));
    QCOMPARE(dumpJson(result.at("error")), std::string("\"Scanning is not allowed now.\""));
    QCOMPARE(keysOf(result), (std::vector<std::string>{"ok", "operation", "error", "updatedAt"}));
    QCOMPARE_JSON(result.at("operation"), "scan");
    QCOMPARE(central->stopScanCalls, 1);
    QVERIFY(!service->scanning());

    // A failing stop during the clean-up changes nothing of the answer.
    central->stopScanFailure = "Already stopped.";
    const Json again = answer(service->scan({}, {}, 10));
    QCOMPARE_JSON(again.at("error"), "Scanning is not allowed now.");
}

void tst_BluetoothService::deviceJsonCarriesRecordAndConnectionState()
{
    BleDeviceRecord record = advertisement("AA:BB",
                                           std::string(" Th\x01"
                                                       "ermo\xc3\xa9 "),
                                           -42);
    record.paired = true;
    record.services = {"180d"};
    record.timestamp = 1234;
    record.manufacturerDataList = {{76, {0x02, 0x15}}, {0x1234, {}}};
    record.serviceData = {{"180d", {0x01}}};
    central->advertise(record);
    QCOMPARE_JSON(answer(service->connect("AA:BB")).at("ok"), true);
    central->disappear("AA:BB", "Link lost");

    const Json devices = answer(service->status()).at("devices");
    QCOMPARE(devices.size(), std::size_t(1));
    QCOMPARE(
        dumpJson(devices.at(0)),
        std::string(R"({"deviceId":"AA:BB","name":"Thermo","rawName":" Th\u0001ermoé ",)"
                    R"("rssi":-42,"paired":true,"services":["180d"],"isSystemDevice":null,)"
                    R"("connectionState":"disconnected","lastConnectionError":"Link lost",)"
                    R"("timestamp":1234,"manufacturerDataList":[{"companyId":76,)"
                    R"("companyIdHex":"0x04c","payload":"0215"},{"companyId":4660,)"
                    R"("companyIdHex":"0x01234","payload":""}],"serviceData":{"180d":"01"}})"));
}

void tst_BluetoothService::connectStopsARunningScan()
{
    central->nextScanAdvertisements = {advertisement("D1", "Door")};
    Pending scan(service->scan({}, {}, 10));
    timers->advanceMillis(2000);
    QVERIFY(service->scanning());

    const Json connected = answer(service->connect("D1"));
    QCOMPARE(keysOf(connected), (std::vector<std::string>{"ok", "operation", "deviceId",
                                                          "connectionState", "updatedAt"}));
    QCOMPARE_JSON(connected.at("connectionState"), "connected");
    QCOMPARE(central->stopScanCalls, 1);
    QVERIFY(!service->scanning());
    QVERIFY(!central->radioScanning);

    // The scan still waits its whole time, stops again and answers its list.
    timers->advanceMillis(7999);
    QVERIFY(!scan.done());
    timers->advanceMillis(1);
    QVERIFY(scan.done());
    QCOMPARE(central->stopScanCalls, 2);
    QCOMPARE_JSON(scan.result().at("devices").at(0).at("connectionState"), "connected");

    const Json disconnected = answer(service->disconnect("D1"));
    QCOMPARE_JSON(disconnected.at("connectionState"), "disconnected");
    QCOMPARE_JSON(answer(service->status()).at("devices").at(0).at("connectionState"),
                  "disconnected");
}

void tst_BluetoothService::argumentChecksComeBeforeTheCentral_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    const QString required = "deviceId is required.";
    const QString allThree = "deviceId, service, and characteristic are required.";
    QTest::newRow("connect") << 0 << "connect" << required;
    QTest::newRow("disconnect") << 1 << "disconnect" << required;
    QTest::newRow("discoverServices") << 2 << "discoverServices" << required;
    QTest::newRow("read without characteristic") << 3 << "read" << allThree;
    QTest::newRow("write without service") << 4 << "write" << allThree;
}

void tst_BluetoothService::argumentChecksComeBeforeTheCentral()
{
    QFETCH(int, operation);
    QFETCH(QString, name);
    QFETCH(QString, error);
    Json result;
    switch (operation) {
    case 0:
        result = answer(service->connect(" \t "));
        break;
    case 1:
        result = answer(service->disconnect(""));
        break;
    case 2:
        result = answer(service->discoverServices("  "));
        break;
    case 3:
        result = answer(service->read("dev", "180d", " "));
        break;
    case 4:
        result = answer(service->write("dev", "", "2a37", Json("hi"), false));
        break;
    }
    QCOMPARE(keysOf(result), (std::vector<std::string>{"ok", "operation", "error", "updatedAt"}));
    QCOMPARE_JSON(result.at("ok"), false);
    QCOMPARE_JSON(result.at("operation"), name.toStdString());
    QCOMPARE_JSON(result.at("error"), error.toStdString());
    QCOMPARE(central->callCount, 0);
}

void tst_BluetoothService::connectFailureNamesTheDevice()
{
    // The id reaches the central untrimmed; an id it does not know is its failure.
    const Json unknown = answer(service->connect(" nope "));
    QCOMPARE(keysOf(unknown),
             (std::vector<std::string>{"ok", "operation", "deviceId", "error", "updatedAt"}));
    QCOMPARE_JSON(unknown.at("deviceId"), " nope ");
    QCOMPARE_JSON(unknown.at("error"), "Unknown device:  nope ");
    QCOMPARE(central->connectCalls, std::vector<std::string>{" nope "});

    central->advertise(advertisement("K1", "Kettle"));
    central->connectFailures["K1"] = "Connection refused by the device.";
    const Json refused = answer(service->connect("K1"));
    QCOMPARE_JSON(refused.at("error"), "Connection refused by the device.");
    QCOMPARE_JSON(answer(service->status()).at("devices").at(0).at("connectionState"), nullptr);
}

void tst_BluetoothService::permissionRequestAnswersStatus()
{
    central->permissionsHeld = true;
    central->radioScanning = true;
    const Json result = answer(service->requestPermissions(true));
    QCOMPARE(central->permissionRequests, std::vector<bool>{true});
    QCOMPARE(keysOf(result),
             (std::vector<std::string>{"ok", "operation", "availability", "hasPermissions",
                                       "scanning", "devices", "updatedAt"}));
    QCOMPARE_JSON(result.at("operation"), "status");
    QCOMPARE_JSON(result.at("availability"), "poweredOn");
    QCOMPARE_JSON(result.at("hasPermissions"), true);
    // The central's own answer replaces what the service believed.
    QCOMPARE_JSON(result.at("scanning"), true);
    QVERIFY(service->scanning());

    // A refused request is not a result: it reaches the caller.
    central->permissionRequestFailure = "The user said no.";
    Pending refused(service->requestPermissions(false));
    timers->advanceMicros(0);
    QVERIFY(refused.done());
    QCOMPARE(refused.failure(), std::optional<std::string>("The user said no."));
}

void tst_BluetoothService::statusSurvivesFailingChecks()
{
    central->availabilityState = BleAvailability::poweredOff;
    central->permissionCheckFailure = "Unknown permission state.";
    central->scanningQueryFails = true;
    const Json result = answer(service->status());
    QCOMPARE_JSON(result.at("ok"), true);
    QCOMPARE_JSON(result.at("availability"), "poweredOff");
    QCOMPARE_JSON(result.at("hasPermissions"), nullptr);
    QCOMPARE_JSON(result.at("scanning"), false);

    central->availabilityFailure = "The adapter is gone.";
    const Json failed = answer(service->status());
    QCOMPARE(keysOf(failed), (std::vector<std::string>{"ok", "operation", "error", "updatedAt"}));
    QCOMPARE_JSON(failed.at("operation"), "status");
    QCOMPARE_JSON(failed.at("error"), "The adapter is gone.");
}

void tst_BluetoothService::writeValues_data()
{
    QTest::addColumn<QByteArray>("value");    // JSON text
    QTest::addColumn<QByteArray>("expected"); // hex of the bytes written, or the error
    QTest::addColumn<bool>("fails");
    const QByteArray unsupported =
        "Exception: Unsupported Bluetooth write value. Use bytes, hex, base64, or text.";
    const QByteArray oddHex = "Exception: Hex payload must contain an even number of digits.";
    const QByteArray badBase64 = "Exception: Base64 payload is not valid Base64.";
    QTest::newRow("hex prefix with blanks and cases") << R"("hex:0A 0b")"_ba
                                                      << "0a0b"_ba << false;
    QTest::newRow("hex with separators") << R"("hex:0a:1b-FF")"_ba
                                         << "0a1bff"_ba << false;
    QTest::newRow("odd hex digits") << R"("hex:abc")"_ba << oddHex << true;
    QTest::newRow("0x prefix keeps its 0") << R"("hex:0x1F")"_ba << oddHex << true;
    QTest::newRow("0x prefix, even") << R"("hex:0x01F")"_ba
                                     << "001f"_ba << false;
    QTest::newRow("empty hex writes nothing") << R"("hex:")"_ba
                                              << ""_ba << false;
    QTest::newRow("text keeps its blanks") << R"(" hi ")"_ba
                                           << "20686920"_ba << false;
    QTest::newRow("prefix after blanks") << R"("  hex:01")"_ba
                                         << "01"_ba << false;
    QTest::newRow("prefix is case-sensitive") << R"("HEX:01")"_ba
                                              << "4845583a3031"_ba << false;
    QTest::newRow("base64 prefix") << R"("base64:aGk=")"_ba
                                   << "6869"_ba << false;
    QTest::newRow("base64 without fill") << R"("base64:aGk")"_ba << badBase64 << true;
    QTest::newRow("base64 with stray bits") << R"("base64:aGl=")"_ba << badBase64 << true;
    QTest::newRow("base64 foreign character") << R"({"base64":"a$k="})"_ba << badBase64 << true;
    QTest::newRow("base64 url alphabet") << R"({"base64":"-_8="})"_ba << badBase64 << true;
    QTest::newRow("base64 of three bytes") << R"({"base64":"AQID"})"_ba
                                           << "010203"_ba << false;
    QTest::newRow("list keeps the low 8 bits") << R"([256, -1, "7"])"_ba
                                               << "00ff07"_ba << false;
    QTest::newRow("list truncates fractions") << R"([3.9, -1.5, " 12 "])"_ba
                                              << "03ff0c"_ba << false;
    QTest::newRow("list element no integer")
        << R"([1, "a"])"_ba
        << "Exception: Bluetooth byte value is not an integer: a"_ba << true;
    QTest::newRow("list element flag")
        << R"([true])"_ba
        << "Exception: Bluetooth byte value is not an integer: true"_ba << true;
    QTest::newRow("list element too large")
        << R"([1e30])"_ba
        << "Exception: Bluetooth byte value is out of range: 1e+30"_ba << true;
    QTest::newRow("list element text too large")
        << R"(["99999999999999999999"])"_ba
        << "Exception: Bluetooth byte value is out of range: 99999999999999999999"_ba << true;
    QTest::newRow("bytes as a text falls to hex") << R"({"bytes":"x","hex":"0102"})"_ba
                                                  << "0102"_ba << false;
    QTest::newRow("bytes before hex") << R"({"bytes":[1],"hex":"02","base64":"Aw==","text":"d"})"_ba
                                      << "01"_ba << false;
    QTest::newRow("hex before base64") << R"({"hex":"02","base64":"Aw==","text":"d"})"_ba
                                       << "02"_ba << false;
    QTest::newRow("base64 before text") << R"({"base64":"Aw==","text":"d"})"_ba
                                        << "03"_ba << false;
    QTest::newRow("null hex is absent") << R"({"hex":null,"text":"d"})"_ba
                                        << "64"_ba << false;
    QTest::newRow("number as hex text") << R"({"hex":10})"_ba
                                        << "10"_ba << false;
    QTest::newRow("empty map") << "{}"_ba << unsupported << true;
    QTest::newRow("number") << "5"_ba << unsupported << true;
    QTest::newRow("flag") << "true"_ba << unsupported << true;
    QTest::newRow("null") << "null"_ba << unsupported << true;
}

void tst_BluetoothService::writeValues()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QFETCH(bool, fails);
    connectDevice("W1");
    const Json result =
        answer(service->write("W1", "180d", "2a37", parseJson(value.toStdString()), true));
    if (fails) {
        QCOMPARE(keysOf(result),
                 (std::vector<std::string>{"ok", "operation", "deviceId", "error", "updatedAt"}));
        QCOMPARE_JSON(result.at("operation"), "write");
        QCOMPARE_JSON(result.at("deviceId"), "W1");
        QCOMPARE_JSON(result.at("error"), expected.toStdString());
        QVERIFY(central->writes.empty());
        return;
    }
    QCOMPARE_JSON(result.at("ok"), true);
    QCOMPARE(keysOf(result),
             (std::vector<std::string>{"ok", "operation", "deviceId", "service", "characteristic",
                                       "bytesWritten", "hex", "withoutResponse", "updatedAt"}));
    QCOMPARE(central->writes.size(), std::size_t(1));
    const SimulatedBleCentral::Write &write = central->writes.front();
    QCOMPARE(hexOf(write.bytes), expected.toStdString());
    QVERIFY(write.withoutResponse);
    QCOMPARE_JSON(result.at("hex"), expected.toStdString());
    QCOMPARE_JSON(result.at("bytesWritten"), expected.size() / 2);
    QCOMPARE_JSON(result.at("withoutResponse"), true);
}

void tst_BluetoothService::readAnswersAllFourForms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected"); // the answer's byte forms as JSON text
    QTest::newRow("hi") << "\x68\x69"_ba
                        << R"({"bytes":[104,105],"hex":"6869","base64":"aGk=","text":"hi"})"_ba;
    QTest::newRow("malformed UTF-8")
        << "\xff\x41"_ba
        << R"({"bytes":[255,65],"hex":"ff41","base64":"/0E=","text":"�A"})"_ba;
    QTest::newRow("nothing") << ""_ba
                             << R"({"bytes":[],"hex":"","base64":"","text":""})"_ba;
}

void tst_BluetoothService::readAnswersAllFourForms()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    connectDevice("R1");
    central->readValues[{"R1", "180f", "2a19"}] = BleBytes(bytes.begin(), bytes.end());
    const Json result = answer(service->read("R1", "180f", "2a19"));
    QCOMPARE(keysOf(result),
             (std::vector<std::string>{"ok", "operation", "deviceId", "service", "characteristic",
                                       "bytes", "hex", "base64", "text", "updatedAt"}));
    Json forms = Json::object();
    for (const char *key : {"bytes", "hex", "base64", "text"})
        forms[key] = result.at(key);
    QCOMPARE(dumpJson(forms), expected.toStdString());

    const Json missing = answer(service->read("R1", "180f", "ffff"));
    QCOMPARE_JSON(missing.at("error"), "Characteristic ffff was not found.");
    QCOMPARE_JSON(missing.at("deviceId"), "R1");
}

void tst_BluetoothService::discoverServicesAnswersTheTree()
{
    connectDevice("S1");
    central->serviceTrees["S1"] = {
        {"180f", {{"2a19", {"read", "notify"}, {"2902"}}}},
        {"180a", {}},
    };
    const Json result = answer(service->discoverServices("S1"));
    QCOMPARE(dumpJson(result.at("services")),
             std::string(R"([{"uuid":"180f","characteristics":[{"uuid":"2a19",)"
                         R"("properties":["read","notify"],"descriptors":[{"uuid":"2902"}]}]},)"
                         R"({"uuid":"180a","characteristics":[]}])"));
    QCOMPARE_JSON(result.at("deviceId"), "S1");

    const Json notConnected = answer(service->discoverServices("S2"));
    QCOMPARE_JSON(notConnected.at("error"), "Device S2 is not connected.");
}

void tst_BluetoothService::everyWaitOnTheDeviceIsBounded_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("limitMillis");
    QTest::addColumn<QString>("error");
    QTest::newRow("connect") << 0 << 15000 << "Bluetooth connect timed out after 15 seconds.";
    QTest::newRow("discovery") << 1 << 20000
                               << "Bluetooth service discovery timed out after 20 seconds.";
    QTest::newRow("read") << 2 << 10000 << "Bluetooth read timed out after 10 seconds.";
    QTest::newRow("write") << 3 << 10000 << "Bluetooth write timed out after 10 seconds.";
}

void tst_BluetoothService::everyWaitOnTheDeviceIsBounded()
{
    QFETCH(int, operation);
    QFETCH(int, limitMillis);
    QFETCH(QString, error);
    if (operation == 0)
        central->advertise(advertisement("H1", "Hub"));
    else
        connectDevice("H1");
    central->heldDevices.insert("H1");
    central->readValues[{"H1", "180f", "2a19"}] = {1};
    std::unique_ptr<Pending> pending;
    switch (operation) {
    case 0:
        pending = std::make_unique<Pending>(service->connect("H1"));
        break;
    case 1:
        pending = std::make_unique<Pending>(service->discoverServices("H1"));
        break;
    case 2:
        pending = std::make_unique<Pending>(service->read("H1", "180f", "2a19"));
        break;
    case 3:
        pending = std::make_unique<Pending>(service->write("H1", "180f", "2a19", Json("x"), false));
        break;
    }
    timers->advanceMillis(limitMillis - 1);
    QVERIFY(!pending->done());
    timers->advanceMillis(1);
    QVERIFY(pending->done());
    QCOMPARE_JSON(pending->result().at("ok"), false);
    QCOMPARE_JSON(pending->result().at("deviceId"), "H1");
    QCOMPARE_JSON(pending->result().at("error"), error.toStdString());
    if (operation == 0) {
        // A connection given up on is taken down, so it cannot complete unseen.
        QCOMPARE(central->disconnectCalls, std::vector<std::string>{"H1"});
    }

    // An answer that arrives after the limit is dropped, and the service goes on working.
    central->disappear("H1", "Out of range");
    timers->advanceMicros(0);
    QCOMPARE_JSON(pending->result().at("error"), error.toStdString());
    QCOMPARE_JSON(answer(service->status()).at("ok"), true);
}

void tst_BluetoothService::deviceThatDisappearsMidReadAnswersTheErrorForm()
{
    connectDevice("G1");
    central->heldDevices.insert("G1");
    Pending read(service->read("G1", "180f", "2a19"));
    timers->advanceMillis(500);
    QVERIFY(!read.done());
    QCOMPARE(central->waitingOperations(), std::size_t(1));

    central->disappear("G1", "Link supervision timeout");
    timers->advanceMicros(0);
    QVERIFY(read.done());
    QCOMPARE_JSON(read.result().at("ok"), false);
    QCOMPARE_JSON(read.result().at("deviceId"), "G1");
    QCOMPARE_JSON(read.result().at("error"), "The device disconnected.");

    const Json device = answer(service->status()).at("devices").at(0);
    QCOMPARE_JSON(device.at("connectionState"), "disconnected");
    QCOMPARE_JSON(device.at("lastConnectionError"), "Link supervision timeout");
}

void tst_BluetoothService::deviceTableIsCapped()
{
    const std::size_t limit = BluetoothPluginService::deviceTableLimit;
    for (std::size_t i = 0; i < limit + 5; ++i)
        central->advertise(advertisement("id-" + std::to_string(i), std::nullopt));
    QCOMPARE(service->deviceCount(), limit);
    // Known devices still update.
    central->advertise(advertisement("id-0", "Renamed"));
    const Json devices = answer(service->status()).at("devices");
    QCOMPARE(devices.size(), limit);
    QCOMPARE_JSON(devices.at(0).at("name"), "Renamed");
    QCOMPARE_JSON(devices.back().at("deviceId"), "id-" + std::to_string(limit - 1));
}

QTEST_GUILESS_MAIN(tst_BluetoothService)
#include "tst_bluetooth_service.moc"
