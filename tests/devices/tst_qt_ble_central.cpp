#include "common/Json.h"
#include "common/QueueTimers.h"
#include "devices/BluetoothPluginService.h"
#include "devices/DeviceModules.h"
#include "support/AwaitTask.h"

#include <QBluetoothLocalDevice>
#include <QElapsedTimer>
#include <QTest>

using namespace ostrevan;
using ostrevan::testing::awaitTask;

// The Qt Bluetooth central on a machine without an adapter (the test machines have none): it
// says so instead of failing, and nothing waits on a radio that is not there.
class tst_QtBleCentral : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QBluetoothLocalDevice::allDevices().isEmpty())
            QSKIP("This machine has a Bluetooth adapter.");
    }

    void statusReportsUnsupported()
    {
        const std::unique_ptr<BleCentral> central = makeBleCentral();
        BluetoothPluginService service(*central, QtQueueTimers::shared());
        const Json status = awaitTask(service.status());
        QCOMPARE(status.at("ok").get<bool>(), true);
        QCOMPARE(status.at("availability").get<std::string>(), std::string("unsupported"));
        // Qt 6.4 has no permission API and Linux asks none for Bluetooth.
        QCOMPARE(status.at("hasPermissions").get<bool>(), true);
        QCOMPARE(status.at("scanning").get<bool>(), false);
        QVERIFY(status.at("devices").empty());
    }

    void scanAnswersTheErrorFormAtOnce()
    {
        const std::unique_ptr<BleCentral> central = makeBleCentral();
        BluetoothPluginService service(*central, QtQueueTimers::shared());
        QElapsedTimer elapsed;
        elapsed.start();
        const Json scan = awaitTask(service.scan({}, {}, 30));
        // Far below the 30 seconds asked for: the scan never started.
        QVERIFY2(elapsed.elapsed() < 5000, "the scan waited on a missing adapter");
        QCOMPARE(scan.at("ok").get<bool>(), false);
        QCOMPARE(scan.at("operation").get<std::string>(), std::string("scan"));
        QCOMPARE(scan.at("error").get<std::string>(),
                 std::string("Bluetooth LE is not supported on this machine: no Bluetooth "
                             "adapter was found."));
        QVERIFY(!service.scanning());
    }

    void deviceOperationsFailWithTheDevice()
    {
        const std::unique_ptr<BleCentral> central = makeBleCentral();
        BluetoothPluginService service(*central, QtQueueTimers::shared());
        const Json connect = awaitTask(service.connect("00:11:22:33:44:55"));
        QCOMPARE(connect.at("ok").get<bool>(), false);
        QCOMPARE(connect.at("deviceId").get<std::string>(), std::string("00:11:22:33:44:55"));
        QVERIFY(!connect.at("error").get<std::string>().empty());

        const Json read = awaitTask(service.read("00:11:22:33:44:55", "180f", "2a19"));
        QCOMPARE(read.at("error").get<std::string>(),
                 std::string("Bluetooth device 00:11:22:33:44:55 is not connected."));
        const Json write =
            awaitTask(service.write("00:11:22:33:44:55", "180f", "2a19", Json("hex:01"), false));
        QCOMPARE(write.at("ok").get<bool>(), false);
        const Json stop = awaitTask(service.stopScan());
        QCOMPARE(stop.at("ok").get<bool>(), true);
    }

    void processInstanceIsOne()
    {
        BluetoothPluginService &first = BluetoothPluginService::instance();
        QCOMPARE(&BluetoothPluginService::instance(), &first);
        const Json status = awaitTask(first.status());
        QCOMPARE(status.at("availability").get<std::string>(), std::string("unsupported"));
    }
};

QTEST_GUILESS_MAIN(tst_QtBleCentral)
#include "tst_qt_ble_central.moc"
