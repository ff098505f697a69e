/*
 * Drives the bridge that turns plugin actions (platform, Bluetooth, microphone, camera, save to
 * file) into device calls and entries in the app state's plugin data, and checks what it calls,
 * writes and reports. The bridge gets scripted device services, an app state whose saves can be
 * held or made to fail, and a queue timer on a fake clock, so delays pass in virtual time. A test
 * scripts the answers, starts an action under a watcher, moves the clock, then compares the
 * recorded calls and the stored entry. Fixtures are rebuilt around each test, and cleanup takes
 * the bridge down before the fakes it refers to.
 */
#include "actions/DeviceActionBridge.h"
#include "actions/DeviceServices.h"
#include "common/Failure.h"
#include "common/QueueTimers.h"
#include "devices/PlatformBridgeService.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"
#include "support/ScriptedFilePicker.h"
#include "support/VirtualQueueTimers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Device services that answer what the test scripted, after a delay in virtual time, and
// record how they were called.
class FakeDevices final : public DeviceServices
{
public:
    // The timers are held by reference, so they have to outlive this object and any delay it has
    // pending.
    explicit FakeDevices(QueueTimers &timers) : timers(timers) {}

    // An aggregate, so tests fill it by position: delay, result, failure, effect. A default one
    // finishes at once with a null result.
    struct Answer
    {
        std::chrono::milliseconds delay{0};
        Json result;
        // Fails with this text instead of answering, when set.
        std::string failure{};
        // Runs when the operation finishes, answered or not: what the operation does.
        std::function<void()> effect{};
    };

    // One text line per call, in call order. Each method adds its line before it waits or throws,
    // so failed and timed-out calls show up too.
    std::vector<std::string> calls;
    // By platform operation name, or by media operation ("microphone", "start", "stop",
    // "camera"); the platform default is {ok: true, operation}.
    std::map<std::string, Answer> answers;
    // When not empty, the permission request throws this text after recording the call.
    std::string bluetoothPermissionFailure;
    // Runs inside the probe's release, so a test can look at the state at that very moment.
    std::function<void()> onStopProbe;

    QCoro::Task<Json> runPlatformOperation(Json action) override
    {
        // The name comes from the bridge service's own helper, so an action that names its
        // operation under "method" finds its scripted answer as well as one using "operation".
        const std::string operation = PlatformBridgeService::operationName(action);
        calls.push_back("platform " + operation);
        Answer answer = answerFor(operation);
        // A null result stands for "not scripted": a test can set just a delay, as in {1 s, {}},
        // and still get the ok answer. The failure text is looked at later and wins over this
        // default.
        if (answer.result.is_null())
            answer.result = Json{{"ok", true}, {"operation", operation}};
        QCoro::Task<Json> finish = finished(std::move(answer));
        co_return co_await finish;
    }

    QCoro::Task<Json> requestBluetoothPermissions(bool fineLocation) override
    {
        calls.push_back(std::string("permissions ") + (fineLocation ? "true" : "false"));
        // Thrown inside a coroutine, so the failure is kept in the task and reaches the caller
        // when it awaits the task, not at the call itself.
        if (!bluetoothPermissionFailure.empty())
            throw Failure(bluetoothPermissionFailure);
        // The operation in the result differs from the short name "permissions" used in the call
        // log; the bridge's status text shows this one.
        co_return bluetoothOk("requestPermissions");
    }
    QCoro::Task<Json> bluetoothStatus() override
    {
        calls.push_back("status");
        co_return bluetoothOk("status");
    }
    QCoro::Task<Json> scanBluetooth(std::vector<std::string> prefixes,
                                    std::vector<std::string> uuids, std::int64_t seconds) override
    {
        // The lists are logged as JSON, which keeps an empty list visible: prefixes A and B with
        // no services for 8 seconds give `scan ["A","B"] [] 8`.
        calls.push_back("scan " + dumpJson(Json(prefixes)) + " " + dumpJson(Json(uuids)) + " " +
                        std::to_string(seconds));
        co_return bluetoothOk("scan");
    }
    QCoro::Task<Json> stopBluetoothScan() override
    {
        calls.push_back("stopScan");
        co_return bluetoothOk("stopScan");
    }
    QCoro::Task<Json> connectBluetooth(std::string deviceId) override
    {
        calls.push_back("connect " + deviceId);
        co_return bluetoothOk("connect");
    }
    QCoro::Task<Json> disconnectBluetooth(std::string deviceId) override
    {
        calls.push_back("disconnect " + deviceId);
        co_return bluetoothOk("disconnect");
    }
    QCoro::Task<Json> discoverBluetoothServices(std::string deviceId) override
    {
        calls.push_back("discover " + deviceId);
        co_return bluetoothOk("discoverServices");
    }
    QCoro::Task<Json> readBluetooth(std::string deviceId, std::string service,
                                    std::string characteristic) override
    {
        calls.push_back("read " + deviceId + " " + service + " " + characteristic);
        co_return bluetoothOk("read");
    }
    QCoro::Task<Json> writeBluetooth(std::string deviceId, std::string service,
                                     std::string characteristic, Json value,
                                     bool withoutResponse) override
    {
        // Dumping the value as JSON tells a null, a text and a map of byte fields apart in the
        // log.
        calls.push_back("write " + deviceId + " " + service + " " + characteristic + " " +
                        dumpJson(value) + " " + (withoutResponse ? "true" : "false"));
        co_return bluetoothOk("write");
    }

    QCoro::Task<Json> requestMicrophonePermission() override { return media("microphone"); }
    QCoro::Task<Json> startAudioRecording() override { return media("start"); }
    QCoro::Task<Json> stopAudioRecording() override { return media("stop"); }
    QCoro::Task<Json> requestCameraPermission(bool audio) override
    {
        // The audio flag changes the logged name alone; media() looks up the answer under "camera"
        // in both cases.
        return media(audio ? "camera+audio" : "camera");
    }
    void stopCameraPermissionProbe() override
    {
        calls.push_back("stopProbe");
        if (onStopProbe)
            onStopProbe();
    }

private:
    // Returns a copy, so a test may script a new answer while an earlier operation is still
    // waiting on its own.
    Answer answerFor(const std::string &name) const
    {
        const auto it = answers.find(name);
        return it == answers.end() ? Answer{} : it->second;
    }

    // Shared path of the microphone, recording and camera calls. Unlike the platform path it fills
    // in no default, so an unscripted media call answers null.
    QCoro::Task<Json> media(std::string name)
    {
        calls.push_back(name);
        Answer answer = answerFor(name.starts_with("camera") ? "camera" : name);
        QCoro::Task<Json> finish = finished(std::move(answer));
        co_return co_await finish;
    }

    // Ends an operation in a fixed order: wait, effect, failure, result. It knows nothing of its
    // caller's patience, so the effect still happens after the bridge has given up on the answer.
    QCoro::Task<Json> finished(Answer answer)
    {
        // Without a delay nothing suspends here, and the answer is ready without moving the clock.
        if (answer.delay.count() > 0) {
            QCoro::Task<> wait = queueDelay(timers, answer.delay);
            co_await wait;
        }
        // Before the failure check, so a failing operation can still have had its effect.
        if (answer.effect)
            answer.effect();
        if (!answer.failure.empty())
            throw Failure(answer.failure);
        co_return answer.result;
    }

    static Json bluetoothOk(const std::string &operation)
    {
        return Json{{"ok", true}, {"operation", operation}};
    }

    QueueTimers &timers;
};

// A device action started by the test and watched until it ends.
struct Running
{
    // Set last, on success and on failure alike, so once it is true the failure text is final.
    bool done = false;
    QString failure;
};

// Both arguments are taken by value: the coroutine frame then owns the task and shares the record,
// whatever the test does with its own handle.
QCoro::Task<> watch(QCoro::Task<> task, std::shared_ptr<Running> running)
{
    try {
        co_await task;
    } catch (...) {
        // Any exception is turned into text here, so it ends up in the record and not in a watcher
        // task nobody awaits. A Failure("x") reads "Exception: x".
        running->failure = QString::fromStdString(failureText(std::current_exception()));
    }
    running->done = true;
}

// Keys come in the order the map iterates them. The tests compare them in insertion order, not
// sorted, so they also pin where the bridge puts each key.
QStringList keysOf(const Json &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.items())
        keys << QString::fromStdString(key);
    return keys;
}

// Replaces each "updatedAt" value by a fixed text, at any depth of nested objects, so whole
// entries can be compared while the key's presence and position still count. Works on its own copy
// and does not descend into arrays: {"a":{"updatedAt":"x"}} becomes {"a":{"updatedAt":"<time>"}}.
Json withoutTimes(Json value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            it.value() = it.key() == "updatedAt" ? Json("<time>") : withoutTimes(it.value());
    }
    return value;
}

// As a QStringList, a mismatch in QCOMPARE is reported with the index and the texts that differ.
QStringList texts(const std::vector<std::string> &items)
{
    QStringList list;
    for (const std::string &item : items)
        list << QString::fromStdString(item);
    return list;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for each data row, so
// the counters and logs below start fresh every time.
class tst_DeviceActionBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void platformEntryKeysAndStatus();
    void platformWriterDoesNotWaitForTheSave();
    void platformTimeLimit();
    void closedRendererGetsNoWrite();
    void bluetoothArguments_data();
    void bluetoothArguments();
    void bluetoothWaitsForTheSaveAndLetsThePermissionFailureThrough();
    void mediaStatusesAndKeys();
    void transcriptionChaining();
    void cameraProbeIsAlwaysReleased();
    void saveTextFile();

private:
    // QCoro tasks start eagerly, so the action has already run to its first suspension when this
    // returns. The watcher is kept in the list until cleanup.
    std::shared_ptr<Running> start(QCoro::Task<> task)
    {
        auto running = std::make_shared<Running>();
        watchers.push_back(watch(std::move(task), running));
        return running;
    }
    // Runs the action to its end (virtual time moves as far as the fakes ask) and returns its
    // failure text, empty when it succeeded.
    QString run(QCoro::Task<> task)
    {
        auto running = start(std::move(task));
        // At most 100 steps of 1000 ms, so 100 virtual seconds. An action still open after that
        // gives its own text, which can't be mistaken for the empty text of success.
        for (int i = 0; i < 100 && !running->done; ++i)
            timers->advanceMillis(1000);
        if (!running->done)
            return u"did not finish"_s;
        return running->failure;
    }
    // Returns a copy, so an entry taken earlier can be compared with the state after later writes.
    // A missing entry gives null, which the tests read as "nothing was written".
    Json entry(const char *pluginId) const
    {
        const Json *value = findMember(appState->pluginData, pluginId);
        return value ? *value : Json();
    }

    // Declared in order of dependence: the timers use the clock, the devices use the timers, and
    // the bridge uses them all. Members are destroyed in reverse, which matches cleanup().
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<CountingAppState> appState;
    std::unique_ptr<FakeDevices> devices;
    std::unique_ptr<DeviceActionBridge> bridge;
    std::vector<QCoro::Task<>> watchers;
    int rebuilds = 0;
    // Read through the renderer's callback each time the bridge asks, so a test can close the
    // renderer in the middle of an operation.
    bool disposed = false;
    std::vector<std::string> messages;
    // Actions handed to the renderer for transcription, recorded before the scripted failure is
    // thrown.
    std::vector<Json> transcribed;
    std::string transcriptionFailure;
};

void tst_DeviceActionBridge::init()
{
    clock = std::make_unique<FakeClock>();
    timers = std::make_unique<VirtualQueueTimers>(*clock);
    appState = std::make_unique<CountingAppState>();
    devices = std::make_unique<FakeDevices>(*timers);
    rebuilds = 0;
    disposed = false;
    messages.clear();
    transcribed.clear();
    transcriptionFailure.clear();
    // The callbacks capture the fixture, not copies of its values, so flags and failure texts set
    // after init() take effect.
    DeviceActionBridge::Renderer renderer{
        *appState,
        [this] { ++rebuilds; },
        [this] { return disposed; },
        [this](std::string text, std::chrono::milliseconds) { messages.push_back(text); },
        [this](Json action) -> QCoro::Task<> {
            transcribed.push_back(action);
            if (!transcriptionFailure.empty())
                throw Failure(transcriptionFailure);
            co_return;
        }};
    // The devices and timers are passed as the fixture's own objects, so answers scripted later
    // are seen by this bridge.
    bridge = std::make_unique<DeviceActionBridge>(std::move(renderer), *devices, *timers);
}

void tst_DeviceActionBridge::cleanup()
{
    // First, so that actions still waiting find the renderer closed and end without writing to the
    // app state.
    bridge.reset();
    // Whatever the fakes still run ends before they go.
    timers->advanceMillis(60'000);
    // The 60 virtual seconds above exceed the longest scripted delay, 20 seconds, so the delayed
    // operations have finished by now. The rest goes in reverse order of creation.
    watchers.clear();
    devices.reset();
    appState.reset();
    timers.reset();
    clock.reset();
}

// Checks which keys a platform action writes, in what order, and how the status text is built from
// the result.
void tst_DeviceActionBridge::platformEntryKeysAndStatus()
{
    // The plugin's own keys keep their place; the bridge's are added in their order.
    appState->pluginData["p"] = json(R"({"own":1,"platformStatus":"old"})");
    devices->answers["fileInfo"].result = json(R"({"ok":true,"operation":"fileInfo","size":3})");
    QCOMPARE(run(bridge->runPlatformAction(
                 json(R"({"operation":"fileInfo","resultKey":"info","pluginId":"p"})"))),
             QString());
    Json written = entry("p");
    QCOMPARE(keysOf(written),
             (QStringList{u"own"_s, u"platformStatus"_s, u"info"_s, u"lastPlatformResult"_s,
                          u"updatedAt"_s}));
    QCOMPARE(jsonText(written["info"]), uR"({"ok":true,"operation":"fileInfo","size":3})"_s);
    QCOMPARE(jsonText(written["lastPlatformResult"]), jsonText(written["info"]));
    // The new status replaced "old" in place: the key stayed second, while the keys that were
    // missing went to the end.
    QCOMPARE(jsonText(written["platformStatus"]), uR"("Platform fileInfo completed.")"_s);
    QCOMPARE(jsonText(written["own"]), u"1"_s);

    // Without a plugin id and a result key: the test plugin's entry, under the operation name.
    devices->answers["readTextFile"].result =
        json(R"({"ok":false,"operation":"readTextFile","error":"file was not found."})");
    QCOMPARE(run(bridge->runPlatformAction(json(R"({"method":"readTextFile"})"))), QString());
    written = entry("platform-apis-test-plugin");
    QCOMPARE(keysOf(written), (QStringList{u"readTextFile"_s, u"platformStatus"_s,
                                           u"lastPlatformResult"_s, u"updatedAt"_s}));
    QCOMPARE(jsonText(written["platformStatus"]),
             uR"("Platform readTextFile failed: file was not found.")"_s);

    // A result without operation and error; an entry that is a text becomes a map of the
    // bridge's keys; a result key that is one of the later keys is overwritten by it.
    appState->pluginData["q"] = "just text";
    devices->answers["odd"].result = json(R"({"ok":false})");
    QCOMPARE(run(bridge->runPlatformAction(
                 json(R"({"operation":"odd","pluginId":"q","resultKey":"updatedAt"})"))),
             QString());
    written = entry("q");
    // The result went in first under "updatedAt" and was then overwritten by the time, so the key
    // keeps the first place and there are three keys, not four.
    QCOMPARE(keysOf(written),
             (QStringList{u"updatedAt"_s, u"platformStatus"_s, u"lastPlatformResult"_s}));
    QVERIFY(written["updatedAt"].is_string());
    // The action named the operation "odd", but the status takes the name from the result, which
    // has none, and so falls back to "operation".
    QCOMPARE(jsonText(written["platformStatus"]),
             uR"("Platform operation failed: unknown error")"_s);
    // Three actions ran, with one rebuild for each, failed results included.
    QCOMPARE(rebuilds, 3);
}

void tst_DeviceActionBridge::platformWriterDoesNotWaitForTheSave()
{
    appState->holdSaves();
    auto running = start(bridge->runPlatformAction(json(R"({"operation":"capabilities"})")));
    // Moving by zero runs what is already due without letting time pass.
    timers->advanceMillis(0);
    QVERIFY(running->done);
    QCOMPARE(running->failure, QString());
    // There is no "save done": the action finished while its save was still held. The Bluetooth
    // and media actions below behave differently.
    QCOMPARE(appState->events, (QStringList{u"notify"_s, u"save"_s}));
    appState->release();
}

// The limit is 3 seconds. The lookup (5 s) and the write (4 s) run past it, while the picker (20
// s) and the process (10 s) are exempt.
void tst_DeviceActionBridge::platformTimeLimit()
{
    QTemporaryDir dir;
    const QString written = dir.filePath(u"late.txt"_s);
    devices->answers["dnsLookup"] = {std::chrono::seconds(5),
                                     json(R"({"ok":true,"operation":"dnsLookup","late":true})")};
    devices->answers["pickFile"] = {std::chrono::seconds(20),
                                    json(R"({"ok":true,"operation":"pickFile","files":["/a"]})")};
    devices->answers["writeTextFile"] = {
        std::chrono::seconds(4), json(R"({"ok":true,"operation":"writeTextFile"})"), {}, [&] {
            QFile file(written);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("done");
        }};
    devices->answers["processRun"] = {std::chrono::seconds(10),
                                      json(R"({"ok":true,"operation":"processRun"})")};

    // All four start at virtual time 0, so the steps below add up to absolute times.
    auto lookup = start(bridge->runPlatformAction(json(R"({"operation":"dnsLookup"})")));
    auto pick = start(bridge->runPlatformAction(json(R"({"operation":"pickFile"})")));
    auto write = start(bridge->runPlatformAction(
        json(R"({"operation":"writeTextFile","pluginId":"w","resultKey":"w"})")));
    auto process = start(bridge->runPlatformAction(
        json(R"({"operation":"processRun","pluginId":"r","resultKey":"r"})")));
    // 2999 ms is still inside the limit; the next millisecond reaches 3000 and ends both limited
    // actions together.
    timers->advanceMillis(2999);
    QVERIFY(!lookup->done && !write->done);
    timers->advanceMillis(1);
    QVERIFY(lookup->done && write->done);
    // A time-out is not a failure of the action: it is stored as a result with ok false, and the
    // action itself succeeds.
    QCOMPARE(lookup->failure, QString());
    const Json timedOut = entry("platform-apis-test-plugin");
    QCOMPARE(jsonText(withoutTimes(timedOut["dnsLookup"])),
             uR"({"ok":false,"operation":"dnsLookup","error":"Platform operation timed out after 3 seconds.","updatedAt":"<time>"})"_s);
    QCOMPARE(jsonText(timedOut["platformStatus"]),
             uR"("Platform dnsLookup failed: Platform operation timed out after 3 seconds.")"_s);
    QCOMPARE(jsonText(entry("w")["w"]["error"]),
             uR"("Platform operation timed out after 3 seconds.")"_s);

    // The operations go on: the file is still written, and the late answers are dropped.
    timers->advanceMillis(3000);
    // The clock is at 6000 ms, past the write's end at 4000 and the lookup's at 5000.
    QVERIFY(QFile::exists(written));
    QCOMPARE(jsonText(entry("w")["w"]["error"]),
             uR"("Platform operation timed out after 3 seconds.")"_s);
    // The comparison includes "updatedAt", so the late answer did not even renew the time.
    QCOMPARE(jsonText(entry("platform-apis-test-plugin")["dnsLookup"]), jsonText(timedOut["dnsLookup"]));

    // The picker waits for the user and the process bounds itself: no limit for them.
    timers->advanceMillis(3999);
    // 6000 + 3999 = 9999 ms, one short of the process's 10 seconds.
    QVERIFY(!process->done);
    timers->advanceMillis(1);
    QVERIFY(process->done);
    QCOMPARE(jsonText(entry("r")["r"]), uR"({"ok":true,"operation":"processRun"})"_s);
    timers->advanceMillis(9999);
    // 10000 + 9999 = 19999 ms; the picker answers at 20000.
    QVERIFY(!pick->done);
    timers->advanceMillis(1);
    QVERIFY(pick->done);
    QCOMPARE(jsonText(entry("platform-apis-test-plugin")["pickFile"]["files"]), uR"(["/a"])"_s);
}

void tst_DeviceActionBridge::closedRendererGetsNoWrite()
{
    const QString closed = QString::fromLatin1(DeviceActionBridge::rendererClosedText);
    devices->answers["dnsLookup"] = {std::chrono::seconds(1), {}};
    devices->answers["microphone"] = {std::chrono::seconds(1),
                                      json(R"({"ok":true,"kind":"microphone"})")};
    devices->answers["camera"] = {std::chrono::seconds(1), {}, "no camera"};

    // The renderer is disposed while the microphone is asked: no result, no failure result.
    auto microphone = start(bridge->requestMicrophonePermissionAction(Json::object()));
    disposed = true;
    timers->advanceMillis(1000);
    QVERIFY(microphone->done);
    // The action ends with the renderer-closed text as its failure, so its caller learns that
    // nothing was stored.
    QCOMPARE(microphone->failure, u"Exception: "_s + closed);
    QVERIFY(entry("voice-workflow-recorder").is_null());
    // Reopened so that the next two actions start normally and are cut off by the bridge's
    // destruction alone.
    disposed = false;

    // The bridge itself goes while the operations run; the camera probe is released anyway.
    auto lookup = start(bridge->runPlatformAction(json(R"({"operation":"dnsLookup"})")));
    auto camera = start(bridge->requestCameraPermissionAction(Json::object()));
    // Both actions are suspended here, so their remaining steps run without the bridge object and
    // must not touch it.
    bridge.reset();
    timers->advanceMillis(1000);
    QVERIFY(lookup->done && camera->done);
    QCOMPARE(lookup->failure, u"Exception: "_s + closed);
    // The service's own failure, "no camera", gives way to the closed text, and no failure result
    // is stored for it.
    QCOMPARE(camera->failure, u"Exception: "_s + closed);
    QVERIFY(entry("platform-apis-test-plugin").is_null());
    QVERIFY(entry("camera-preview-plugin").is_null());
    QCOMPARE(texts(devices->calls).last(), u"stopProbe"_s);
    QCOMPARE(rebuilds, 0);
}

// Each row gives the action, the one line expected in the call log (empty when no service may be
// called) and the expected status. Across the rows the operation name comes from "operation",
// "method", "name" or "command".
void tst_DeviceActionBridge::bluetoothArguments_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("status");
    const QString done = u"Bluetooth %1 completed."_s;
    // The time-out "5" is a text and still counts as 5, and the single prefix becomes a list of
    // one.
    QTest::newRow("scan with a text time-out and one prefix")
        << R"({"operation":"scan","timeoutSeconds":"5","namePrefix":"Heart","services":["180d"]})"_ba
        << uR"(scan ["Heart"] ["180d"] 5)"_s << done.arg(u"scan"_s);
    // The list wins over the single "namePrefix", so "C" is not passed on. Without a time-out the
    // scan runs 8 seconds, and without services the list is empty.
    QTest::newRow("scan with prefixes, the default time")
        << R"({"method":"scan","namePrefixes":["A","B"],"namePrefix":"C"})"_ba
        << uR"(scan ["A","B"] [] 8)"_s << done.arg(u"scan"_s);
    // A "value" that is present is sent even when it is null. The text "true" is not the boolean,
    // so the flag stays false.
    QTest::newRow("write of a given null, the flag only as a boolean")
        << R"({"name":"write","deviceId":"d1","service":"s","characteristic":"c","value":null,"withoutResponse":"true"})"_ba
        << u"write d1 s c null false"_s << done.arg(u"write"_s);
    // With no "value", the byte fields given are gathered into a map, hex before text although the
    // action lists text first.
    QTest::newRow("write of the byte fields, in their order")
        << R"({"command":"write","deviceId":"d1","service":"s","characteristic":"c","text":"hi","hex":"0a","withoutResponse":true})"_ba
        << uR"(write d1 s c {"hex":"0a","text":"hi"} true)"_s << done.arg(u"write"_s);
    // The short name is accepted, and the status shows the operation named in the service's
    // result.
    QTest::newRow("permissions with fine location")
        << R"({"operation":"permissions","withAndroidFineLocation":true})"_ba
        << u"permissions true"_s << done.arg(u"requestPermissions"_s);
    // The number 7 is passed to the service as the text "7".
    QTest::newRow("services of a numeric id")
        << R"({"operation":"services","deviceId":7})"_ba << u"discover 7"_s
        << done.arg(u"discoverServices"_s);
    QTest::newRow("read") << R"({"operation":"read","deviceId":"d","service":"s","characteristic":"c"})"_ba
                          << u"read d s c"_s << done.arg(u"read"_s);
    QTest::newRow("names match with their case")
        << R"({"operation":"Scan"})"_ba << QString()
        << u"Bluetooth Scan failed: Unsupported Bluetooth operation: Scan"_s;
    QTest::newRow("no name") << R"({"__action":"bluetooth"})"_ba << QString()
                             << u"Bluetooth unknown failed: Unsupported Bluetooth operation: unknown"_s;
}

void tst_DeviceActionBridge::bluetoothArguments()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, call);
    QFETCH(QString, status);
    // Rows with an unsupported operation end without failure too: the error is reported through
    // the stored result.
    QCOMPARE(run(bridge->runBluetoothAction(json(action))), QString());
    QCOMPARE(texts(devices->calls), call.isEmpty() ? QStringList() : QStringList{call});
    const Json written = entry("bluetooth-test-plugin");
    QCOMPARE(keysOf(written), (QStringList{u"bluetooth"_s, u"bluetoothStatus"_s,
                                           u"lastBluetoothResult"_s, u"updatedAt"_s}));
    QCOMPARE(QString::fromStdString(written["bluetoothStatus"].get<std::string>()), status);
    QCOMPARE(jsonText(written["lastBluetoothResult"]), jsonText(written["bluetooth"]));
}

// In contrast to platform actions, a Bluetooth action ends only after its save is written, and a
// permission failure leaves it as an exception.
void tst_DeviceActionBridge::bluetoothWaitsForTheSaveAndLetsThePermissionFailureThrough()
{
    appState->holdSaves();
    auto status = start(
        bridge->runBluetoothAction(json(R"({"operation":"status","pluginId":"b","resultKey":"s"})")));
    timers->advanceMillis(0);
    QVERIFY(!status->done);
    // The rebuild waits for the save as well.
    QCOMPARE(rebuilds, 0);
    appState->release();
    timers->advanceMillis(0);
    QVERIFY(status->done);
    // There are two notifications, one before the save starts and one after it is done.
    QCOMPARE(appState->events,
             (QStringList{u"notify"_s, u"save"_s, u"save done"_s, u"notify"_s}));
    QCOMPARE(rebuilds, 1);

    devices->bluetoothPermissionFailure = "denied by policy";
    QCOMPARE(run(bridge->runBluetoothAction(
                 json(R"({"operation":"requestPermissions","pluginId":"perm"})"))),
             u"Exception: denied by policy"_s);
    // Nothing was stored for the refused permission, neither a result nor a status.
    QVERIFY(entry("perm").is_null());
}

void tst_DeviceActionBridge::mediaStatusesAndKeys()
{
    // Stopping when nothing records, then a start that works: the old error stays.
    devices->answers["stop"].result = json(
        R"({"ok":false,"recording":false,"error":"not_recording","message":"No microphone recording is active."})");
    devices->answers["start"].result = json(R"({"ok":true,"recording":true,"path":"/r/1.m4a"})");
    QCOMPARE(run(bridge->stopNativeVoiceRecordingAction(Json::object())), QString());
    QCOMPARE(jsonText(withoutTimes(entry("voice-workflow-recorder"))),
             uR"({"voiceStatus":"No microphone recording is active.","nativeRecording":false,"recordingError":"not_recording","nativeVoiceRecording":{"ok":false,"recording":false,"error":"not_recording","message":"No microphone recording is active."},"updatedAt":"<time>"})"_s);
    QCOMPARE(run(bridge->startNativeVoiceRecordingAction(Json::object())), QString());
    Json written = entry("voice-workflow-recorder");
    QCOMPARE(jsonText(written["voiceStatus"]), uR"("Microphone recording...")"_s);
    QCOMPARE(jsonText(written["nativeRecording"]), u"true"_s);
    QCOMPARE(jsonText(written["recordingPath"]), uR"("/r/1.m4a")"_s);
    // The start result has no "error", and the writer leaves the earlier key alone instead of
    // clearing it.
    QCOMPARE(jsonText(written["recordingError"]), uR"("not_recording")"_s);
    QCOMPARE(jsonText(written["nativeVoiceRecording"]["recording"]), u"true"_s);
    // Native stop transcribes by default, but this stop result was ok false and carried no audio.
    QVERIFY(transcribed.empty());

    // A failing service: the method's own failure result and status.
    devices->answers["microphone"].failure = "no input device";
    // The action itself succeeds; the failure is visible in the entry alone, in both the status
    // and the result.
    QCOMPARE(run(bridge->requestMicrophonePermissionAction(json(R"({"pluginId":"mic"})"))),
             QString());
    QCOMPARE(jsonText(withoutTimes(entry("mic"))),
             uR"({"voiceStatus":"Microphone permission failed: Exception: no input device","recordingError":"Exception: no input device","microphonePermission":{"ok":false,"kind":"microphone","error":"Exception: no input device","updatedAt":"<time>"},"updatedAt":"<time>"})"_s);

    // The media writers finish only once the save is written.
    appState->holdSaves();
    auto running = start(bridge->startAudioRecordingAction(Json::object()));
    timers->advanceMillis(0);
    QVERIFY(!running->done);
    appState->release();
    timers->advanceMillis(0);
    QVERIFY(running->done);
}

// Follows a stopped recording into the renderer's transcription callback: when it is called, with
// which action, and what a failure there leaves behind.
void tst_DeviceActionBridge::transcriptionChaining()
{
    devices->answers["stop"].result = json(
        R"({"ok":true,"recording":false,"path":"/r/2.m4a","audioBase64":"AAAA","mimeType":"audio/mp4","filename":"2.m4a"})");

    // Native voice with transcribe false, and the plain stop without it: no transcription.
    QCOMPARE(run(bridge->stopNativeVoiceRecordingAction(json(R"({"transcribe":false})"))),
             QString());
    QCOMPARE(run(bridge->stopAudioRecordingAction(Json::object())), QString());
    QVERIFY(transcribed.empty());
    QCOMPARE(jsonText(entry("voice-workflow-recorder")["voiceStatus"]),
             uR"("Microphone recording stopped.")"_s);

    // Native voice transcribes by default, with the stop's audio and the action's other fields.
    QCOMPARE(run(bridge->stopNativeVoiceRecordingAction(
                 json(R"({"__action":"nativeVoice.stopAndTranscribe","pluginId":"v","model":"m"})"))),
             QString());
    QCOMPARE(transcribed.size(), std::size_t(1));
    // The action's own fields come first, then the result key, the flag and the audio fields. The
    // recording's "path" is not handed on.
    QCOMPARE(jsonText(transcribed[0]),
             uR"({"__action":"nativeVoice.stopAndTranscribe","pluginId":"v","model":"m","resultKey":"nativeVoiceRecording","transcribe":true,"audioBase64":"AAAA","mimeType":"audio/mp4","filename":"2.m4a"})"_s);
    // The stop result itself is stored too, not just passed to the transcription.
    QCOMPARE(jsonText(entry("v")["nativeVoiceRecording"]["path"]), uR"("/r/2.m4a")"_s);

    // A failed transcription replaces the stop result under the same key.
    transcriptionFailure = "no key";
    // The plain stop transcribes when asked to. The renderer's failure is caught by the action,
    // which therefore still succeeds.
    QCOMPARE(run(bridge->stopAudioRecordingAction(json(R"({"pluginId":"t","transcribe":true})"))),
             QString());
    QCOMPARE(jsonText(withoutTimes(entry("t")["audioRecording"])),
             uR"({"ok":false,"recording":false,"error":"Exception: no key","updatedAt":"<time>"})"_s);
    QCOMPARE(jsonText(entry("t")["voiceStatus"]),
             uR"("Could not stop microphone recording: Exception: no key")"_s);
}

// Checks that the camera probe is released after success, after a service failure and after a
// failed write, and that the result is stored first when it can be.
void tst_DeviceActionBridge::cameraProbeIsAlwaysReleased()
{
    devices->answers["camera"].result = json(R"({"ok":true,"kind":"camera","permission":"granted"})");
    bool writtenBeforeRelease = false;
    devices->onStopProbe = [&] { writtenBeforeRelease = !entry("camera-preview-plugin").is_null(); };
    // "microphone" set to true asks for audio as well, as the logged "camera+audio" shows.
    QCOMPARE(run(bridge->requestCameraPermissionAction(json(R"({"microphone":true})"))), QString());
    QCOMPARE(texts(devices->calls), (QStringList{u"camera+audio"_s, u"stopProbe"_s}));
    QVERIFY(writtenBeforeRelease);
    QCOMPARE(keysOf(entry("camera-preview-plugin")),
             (QStringList{u"cameraPermission"_s, u"updatedAt"_s}));

    // `audio` counts only as the boolean true.
    devices->calls.clear();
    QCOMPARE(run(bridge->requestCameraPermissionAction(json(R"({"audio":"true"})"))), QString());
    QCOMPARE(texts(devices->calls), (QStringList{u"camera"_s, u"stopProbe"_s}));

    // The service fails: its failure result; when that write fails too, the probe still goes.
    devices->calls.clear();
    // The granted result from above is still scripted, but a failure text takes precedence over
    // it.
    devices->answers["camera"].failure = "camera busy";
    QCOMPARE(run(bridge->requestCameraPermissionAction(json(R"({"pluginId":"c"})"))), QString());
    QCOMPARE(jsonText(withoutTimes(entry("c"))),
             uR"({"recordingError":"Exception: camera busy","cameraPermission":{"ok":false,"kind":"camera","permission":"denied_or_unavailable","error":"Exception: camera busy","updatedAt":"<time>"},"updatedAt":"<time>"})"_s);
    appState->failNextSave = true;
    // The service fails and the save of its failure result fails as well; the save's error is the
    // one that leaves the action.
    QCOMPARE(run(bridge->requestCameraPermissionAction(json(R"({"pluginId":"d"})"))),
             u"Exception: save failed"_s);
    // The log was cleared before these two runs, so it holds one request and one release for each.
    QCOMPARE(texts(devices->calls),
             (QStringList{u"camera"_s, u"stopProbe"_s, u"camera"_s, u"stopProbe"_s}));
}

void tst_DeviceActionBridge::saveTextFile()
{
    QTemporaryDir dir;
    ScriptedFilePicker picker;
    const QString path = dir.filePath(u"out.json"_s);

    // A map as data, a blank file name (the name beside it does not count).
    picker.answers.push_back(path.toStdString());
    QCOMPARE(run(bridge->saveTextFileFromPluginAction(
                 json(R"({"fileName":"  ","name":"other.txt","data":{"a":[1,2]}})"))),
             QString());
    // A request reads "save", title, proposed name, extensions. With no extensions the last part
    // is empty, hence the trailing space.
    QCOMPARE(texts(picker.requests), QStringList{u"save Save file ostrevan-export.json "_s});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), R"({"a":[1,2]})"_ba);
    file.close();
    // The message names the proposed file, not the chosen out.json.
    QCOMPARE(texts(messages), QStringList{u"Saved ostrevan-export.json"_s});
    // Saving to a file leaves the plugin data untouched.
    QVERIFY(appState->pluginData.is_null() || appState->pluginData.empty());

    // Only the last component of a proposed name reaches the picker.
    const struct
    {
        const char *given;
        const char *proposed;
    } names[] = {{"../../etc/report.json", "report.json"},
                 {R"(..\\..\\start.bat)", "start.bat"},
                 {"notes/..", "ostrevan-export.json"}};
    for (const auto &name : names) {
        // One leading dot is removed from each extension and blank ones are dropped: ".json", " ",
        // "txt", "..md" become json, txt and .md.
        Json action = json(R"({"content":12,"allowedExtensions":[".json"," ","txt","..md"],"dialogTitle":"Export"})");
        // The name is parsed as JSON, so the doubled backslashes turn into single ones and the
        // name is a path with backslash separators. For "notes/.." the last component is "..",
        // which is no file name, so the default is proposed.
        action["fileName"] = Json::parse(std::string("\"") + name.given + "\"");
        picker.requests.clear();
        QCOMPARE(run(bridge->saveTextFileFromPluginAction(action)), QString());
        QCOMPARE(texts(picker.requests),
                 QStringList{u"save Export "_s + QString::fromLatin1(name.proposed) + u" json,txt,.md"_s});
    }
    QCOMPARE(messages.size(), std::size_t(1)); // those were cancelled

    // A text beside a number as content; an extension that is not a text fails before the pick.
    picker.answers.push_back(path.toStdString());
    QCOMPARE(run(bridge->saveTextFileFromPluginAction(json(R"({"content":12,"text":null})"))),
             QString());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The number is written as its text. The earlier 11 characters are gone, so the file was
    // replaced and not written over from the start.
    QCOMPARE(file.readAll(), "12"_ba);
    file.close();
    picker.requests.clear();
    QCOMPARE(run(bridge->saveTextFileFromPluginAction(json(R"({"allowedExtensions":["json",3]})"))),
             u"Exception: saveTextFile allowedExtensions must hold only texts, not integer."_s);
    // The extensions are checked before the picker opens, so the user is not asked for a file that
    // could not be saved.
    QVERIFY(picker.requests.empty());
}

// Runs the tests with a QCoreApplication, without a display. The .moc include is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_DeviceActionBridge)
#include "tst_device_action_bridge.moc"
