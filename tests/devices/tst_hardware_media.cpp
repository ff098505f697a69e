#include "devices/HardwareMediaService.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"
#include "support/FakeMedia.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;

// Compact JSON text on both sides, so that a comparison that fails shows both values.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonText(actual), jsonText(expected))

namespace {

std::vector<std::string> keysOf(const Json &map)
{
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

using Keys = std::vector<std::string>;

} // namespace

class tst_HardwareMedia : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void twoStartsMakeOneFile();
    void stopHandsBackTheFileThenNotRecording();
    void mimeTypeFollowsTheReportedName_data();
    void mimeTypeFollowsTheReportedName();
    void refusedMicrophoneStartsNothing();
    void failedStartLeavesNoFileAndAllowsAnother();
    void oversizedRecordingIsRefused();
    void recordingStopsAtItsTimeLimit();
    void cameraProbeReportsAndReleasesItsStream();
    void cameraProbeFailureKeepsNoStream();

private:
    std::unique_ptr<HardwareMediaService> makeService();
    QStringList recordings() const;

    std::shared_ptr<FakeMicRecorder::Script> mic;
    MediaLog log;
    std::shared_ptr<FakeCameraCapture> camera;
};

void tst_HardwareMedia::init()
{
    mic = std::make_shared<FakeMicRecorder::Script>();
    log = std::make_shared<std::vector<std::string>>();
    camera = std::make_shared<FakeCameraCapture>(log);
    QDir(HardwareMediaService::recordingsDirectory()).removeRecursively();
}

std::unique_ptr<HardwareMediaService> tst_HardwareMedia::makeService()
{
    MediaBackends backends;
    auto script = mic;
    backends.makeRecorder = [script] { return std::make_unique<FakeMicRecorder>(script); };
    backends.camera = camera;
    auto surfaceLog = log;
    backends.makeVideoSurface = [surfaceLog] {
        return std::make_unique<FakeVideoSurface>(surfaceLog);
    };
    return std::make_unique<HardwareMediaService>(backends);
}

QStringList tst_HardwareMedia::recordings() const
{
    return QDir(HardwareMediaService::recordingsDirectory()).entryList(QDir::Files);
}

void tst_HardwareMedia::twoStartsMakeOneFile()
{
    auto service = makeService();
    const Json first = awaitTask(service->startAudioRecording());
    const Json second = awaitTask(service->startAudioRecording());

    QCOMPARE(keysOf(first), (Keys{"ok", "recording", "path", "mimeType", "filename", "updatedAt"}));
    QCOMPARE_JSON(first["ok"], Json(true));
    QCOMPARE_JSON(second["recording"], Json(true));
    QCOMPARE_JSON(second["path"], first["path"]);
    QCOMPARE_JSON(second["filename"], first["filename"]);
    QCOMPARE_JSON(first["mimeType"], Json("audio/mp4"));
    QCOMPARE(mic->starts, 1);
    QCOMPARE(recordings().size(), 1);

    // The file is private, in the support directory, named after the start time.
    const QFileInfo file(QString::fromStdString(first["path"].get<std::string>()));
    QCOMPARE(file.absolutePath(), QDir(qEnvironmentVariable("OSTREVAN_SUPPORT_DIR") +
                                       QStringLiteral("/recordings")).absolutePath());
    QVERIFY(file.fileName().startsWith(u"ostrevan-voice-"));
    QVERIFY(file.fileName().endsWith(u".m4a"));
    QCOMPARE_JSON(file.fileName().toStdString(), first["filename"].get<std::string>());
    QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(file.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());

    QVERIFY(mic->settings);
    QCOMPARE(mic->settings->bitRate, 128000);
    QCOMPARE(mic->settings->sampleRate, 44100);
    QCOMPARE(mic->settings->channels, 1);
    QVERIFY(mic->settings->autoGain && mic->settings->echoCancel && mic->settings->noiseSuppress);
}

void tst_HardwareMedia::stopHandsBackTheFileThenNotRecording()
{
    auto service = makeService();
    const Json started = awaitTask(service->startAudioRecording());
    const Json stopped = awaitTask(service->stopAudioRecording());

    QCOMPARE(keysOf(stopped), (Keys{"ok", "recording", "path", "mimeType", "filename",
                                    "audioBase64", "bytes", "updatedAt"}));
    QCOMPARE_JSON(stopped["ok"], Json(true));
    QCOMPARE_JSON(stopped["recording"], Json(false));
    QCOMPARE_JSON(stopped["path"], started["path"]);
    QCOMPARE_JSON(stopped["mimeType"], Json("audio/mp4"));
    const QByteArray decoded = QByteArray::fromBase64(
        QByteArray::fromStdString(stopped["audioBase64"].get<std::string>()),
        QByteArray::AbortOnBase64DecodingErrors);
    QCOMPARE(decoded, mic->content);
    QCOMPARE_JSON(stopped["bytes"], Json(mic->content.size()));
    // The file stays where it was recorded.
    QFile file(QString::fromStdString(stopped["path"].get<std::string>()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), mic->content);

    const Json again = awaitTask(service->stopAudioRecording());
    QCOMPARE_JSON(again, Json::parse(R"({"ok":false,"recording":false,"error":"not_recording",
                                    "message":"No microphone recording is active."})"));
    QCOMPARE(mic->stops, 1);

    // Stopping before anything ever started answers the same.
    auto fresh = makeService();
    QCOMPARE_JSON(awaitTask(fresh->stopAudioRecording())["error"], Json("not_recording"));
}

void tst_HardwareMedia::mimeTypeFollowsTheReportedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mimeType");
    QTest::newRow("wav") << "take.wav" << "audio/wav";
    QTest::newRow("flac") << "take.flac" << "audio/flac";
    QTest::newRow("upper-case opus") << "TAKE.OPUS" << "audio/ogg";
    QTest::newRow("pcm") << "take.Pcm" << "audio/pcm";
    QTest::newRow("3gp") << "take.3gp" << "audio/3gpp";
    QTest::newRow("m4a") << "take.m4a" << "audio/mp4";
    QTest::newRow("anything else") << "take.mp3" << "audio/mp4";
    QTest::newRow("only the end counts") << "take.wav.m4a" << "audio/mp4";
}

void tst_HardwareMedia::mimeTypeFollowsTheReportedName()
{
    QFETCH(QString, name);
    QFETCH(QString, mimeType);
    const QString path = HardwareMediaService::recordingsDirectory() + u'/' + name;
    QFile written(path);
    QVERIFY(written.open(QIODevice::WriteOnly));
    written.write("abc");
    written.close();
    mic->reportedPath = path.toStdString();

    auto service = makeService();
    awaitTask(service->startAudioRecording());
    const Json stopped = awaitTask(service->stopAudioRecording());
    QCOMPARE_JSON(stopped["path"], Json(path.toStdString()));
    QCOMPARE_JSON(stopped["filename"], Json(name.toStdString()));
    QCOMPARE_JSON(stopped["mimeType"], Json(mimeType.toStdString()));
    QCOMPARE_JSON(stopped["bytes"], Json(3));
}

void tst_HardwareMedia::refusedMicrophoneStartsNothing()
{
    mic->granted = false;
    auto service = makeService();
    const Json permission = awaitTask(service->requestMicrophonePermission());
    QCOMPARE(keysOf(permission), (Keys{"ok", "kind", "permission", "updatedAt"}));
    QCOMPARE_JSON(permission["ok"], Json(false));
    QCOMPARE_JSON(permission["permission"], Json("denied"));

    const Json start = awaitTask(service->startAudioRecording());
    QCOMPARE(keysOf(start),
             (Keys{"ok", "kind", "permission", "updatedAt", "recording", "error"}));
    QCOMPARE_JSON(start["ok"], Json(false));
    QCOMPARE_JSON(start["kind"], Json("microphone"));
    QCOMPARE_JSON(start["recording"], Json(false));
    QCOMPARE_JSON(start["error"], Json("microphone_denied"));
    QCOMPARE(mic->starts, 0);
    QVERIFY(recordings().isEmpty());

    mic->granted = true;
    QCOMPARE_JSON(awaitTask(service->requestMicrophonePermission())["permission"], Json("granted"));
}

void tst_HardwareMedia::failedStartLeavesNoFileAndAllowsAnother()
{
    mic->startFailure = "The sound server refused the stream";
    auto service = makeService();
    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(service->startAudioRecording()));
    QVERIFY(recordings().isEmpty());

    mic->startFailure.clear();
    const Json started = awaitTask(service->startAudioRecording());
    QCOMPARE_JSON(started["ok"], Json(true));
    QCOMPARE(recordings().size(), 1);
}

void tst_HardwareMedia::oversizedRecordingIsRefused()
{
    mic->content = QByteArray(int(HardwareMediaService::recordingByteLimit) + 1, 'a');
    auto service = makeService();
    awaitTask(service->startAudioRecording());
    const Json stopped = awaitTask(service->stopAudioRecording());
    QCOMPARE_JSON(stopped["ok"], Json(false));
    QCOMPARE_JSON(stopped["error"], Json("recording_too_long"));
    QVERIFY(!stopped.contains("audioBase64"));
    QVERIFY(QFile::exists(QString::fromStdString(stopped["path"].get<std::string>())));

    // At the limit exactly the audio is handed over.
    mic->content.chop(1);
    awaitTask(service->startAudioRecording());
    QCOMPARE_JSON(awaitTask(service->stopAudioRecording())["bytes"],
             Json(HardwareMediaService::recordingByteLimit));
}

void tst_HardwareMedia::recordingStopsAtItsTimeLimit()
{
    auto service = makeService();
    service->setRecordingTimeLimit(std::chrono::milliseconds(20));
    const Json started = awaitTask(service->startAudioRecording());
    QTRY_COMPARE(mic->stops, 1);

    const Json stopped = awaitTask(service->stopAudioRecording());
    QCOMPARE_JSON(stopped["ok"], Json(false));
    QCOMPARE_JSON(stopped["recording"], Json(false));
    QCOMPARE_JSON(stopped["error"], Json("recording_too_long"));
    QCOMPARE_JSON(stopped["path"], started["path"]);
    QVERIFY(!stopped.contains("audioBase64"));
    QCOMPARE_JSON(awaitTask(service->stopAudioRecording())["error"], Json("not_recording"));

    // A new start records again.
    service->setRecordingTimeLimit(std::chrono::minutes(6));
    const Json next = awaitTask(service->startAudioRecording());
    QCOMPARE(mic->starts, 2);
    QVERIFY(next["path"] != started["path"]);
    QCOMPARE_JSON(awaitTask(service->stopAudioRecording())["ok"], Json(true));
}

void tst_HardwareMedia::cameraProbeReportsAndReleasesItsStream()
{
    auto service = makeService();
    const Json probe = awaitTask(service->requestCameraPermission(true));
    QCOMPARE(keysOf(probe), (Keys{"ok", "kind", "permission", "streamId", "audioTracks",
                                  "videoTracks", "tracks", "updatedAt"}));
    QCOMPARE_JSON(probe["kind"], Json("camera+microphone"));
    QCOMPARE_JSON(probe["permission"], Json("granted"));
    QCOMPARE_JSON(probe["streamId"], Json("s1"));
    QCOMPARE_JSON(probe["audioTracks"], Json(1));
    QCOMPARE_JSON(probe["videoTracks"], Json(1));
    QCOMPARE_JSON(probe["tracks"], Json::parse(R"([
        {"id":"audio-1","kind":"audio","label":"Fake Mic","enabled":true},
        {"id":"video-1","kind":"video","label":"  Fake Camera  ","enabled":true}])"));
    QCOMPARE(camera->requests.back().facingMode, std::string("user"));
    QVERIFY(camera->requests.back().audio);

    // A second probe releases the first; without audio it is the camera alone.
    const Json video = awaitTask(service->requestCameraPermission(false));
    QCOMPARE_JSON(video["kind"], Json("camera"));
    QCOMPARE_JSON(video["audioTracks"], Json(0));
    QCOMPARE_JSON(video["tracks"].size(), std::size_t(1));
    QVERIFY(camera->streams[0]->released);
    service->stopCameraPermissionProbe();
    service->stopCameraPermissionProbe();
    QCOMPARE(*log, (std::vector<std::string>{"open user +audio", "stop audio-1", "stop video-1",
                                             "release s1", "open user", "stop video-2",
                                             "release s2"}));
}

void tst_HardwareMedia::cameraProbeFailureKeepsNoStream()
{
    camera->failure = "Permission denied";
    auto service = makeService();
    try {
        awaitTask(service->requestCameraPermission(false));
        QFAIL("the probe did not fail");
    } catch (const Failure &failure) {
        QCOMPARE(failure.message(), std::string("Permission denied"));
    }
    service->stopCameraPermissionProbe();
    QCOMPARE(*log, (std::vector<std::string>{"open user"}));
}

QTEST_GUILESS_MAIN(tst_HardwareMedia)
#include "tst_hardware_media.moc"
