#include "common/Failure.h"
#include "devices/HardwareMediaService.h"
#include "devices/QtMediaDevices.h"
#include "devices/widgets/OstrevanCameraPreview.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"

#include <QApplication>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace ostrevan;
using namespace ostrevan::testing;

// Compact JSON text on both sides, so that a comparison that fails shows both values.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonText(actual), jsonText(expected))
using namespace Qt::Literals::StringLiterals;

// The media service and the camera preview on Qt Multimedia itself. The microphone is a silent
// source of a sound server that the test starts on a private socket; this machine has no camera.
class tst_MediaBackendWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void recordsAPlayableFileFromTheDefaultSource();
    void cameraWithoutADeviceGivesTheBackendsReason();

private:
    QTemporaryDir serverDir;
    QProcess server;
    bool serverUp = false;
};

void tst_MediaBackendWidgets::initTestCase()
{
    const QString pulseaudio = QStandardPaths::findExecutable(u"pulseaudio"_s);
    if (pulseaudio.isEmpty())
        return;
    QVERIFY(serverDir.isValid());
    const QString socket = serverDir.filePath(u"native"_s);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, serverDir.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, serverDir.path());
    server.setProcessEnvironment(environment);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(pulseaudio,
                 {u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"-n"_s, u"--use-pid-file=no"_s,
                  u"--disable-shm=yes"_s,
                  u"--load=module-native-protocol-unix auth-anonymous=1 socket="_s + socket,
                  u"--load=module-null-sink sink_name=ostrevan_out"_s,
                  u"--load=module-null-source source_name=ostrevan_mic"_s});
    QVERIFY2(server.waitForStarted(5000), qPrintable(server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) || server.state() != QProcess::Running,
                             10000);
    QVERIFY2(server.state() == QProcess::Running, server.readAll().constData());
    // Read by the sound-server client inside Qt Multimedia, which connects on first use.
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    serverUp = true;
}

void tst_MediaBackendWidgets::cleanupTestCase()
{
    if (server.state() == QProcess::Running) {
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
    }
}

void tst_MediaBackendWidgets::recordsAPlayableFileFromTheDefaultSource()
{
    if (!serverUp)
        QSKIP("pulseaudio is not installed; scripts/setup installs it");
    HardwareMediaService service(qtMediaBackends());
    const Json permission = awaitTask(service.requestMicrophonePermission());
    QCOMPARE(permission.at("permission").get<std::string>(), std::string("granted"));

    const Json started = awaitTask(service.startAudioRecording());
    QVERIFY2(started.at("ok").get<bool>(), dumpJson(started).c_str());
    QCOMPARE_JSON(awaitTask(service.startAudioRecording()).at("path"), started.at("path"));
    awaitTask(QCoro::sleepFor(std::chrono::milliseconds(1500)));
    const Json stopped = awaitTask(service.stopAudioRecording());
    QVERIFY2(stopped.at("ok").get<bool>(), dumpJson(stopped).c_str());
    QCOMPARE(stopped.at("mimeType").get<std::string>(), std::string("audio/mp4"));

    // An MPEG-4 file: a file-type box first, and the movie box that a player needs to open it,
    // written when the recording was finished properly.
    QFile file(QString::fromStdString(stopped.at("path").get<std::string>()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(qint64(bytes.size()), stopped.at("bytes").get<qint64>());
    QVERIFY2(bytes.size() > 2000, QByteArray::number(bytes.size()).constData());
    QCOMPARE(bytes.mid(4, 4), "ftyp"_ba);
    QVERIFY(bytes.contains("moov"));
    QVERIFY(bytes.contains("mp4a"));
    QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(
                 stopped.at("audioBase64").get<std::string>())),
             bytes);
    QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
}

void tst_MediaBackendWidgets::cameraWithoutADeviceGivesTheBackendsReason()
{
    HardwareMediaService service(qtMediaBackends());
    try {
        awaitTask(service.requestCameraPermission(false));
        QSKIP("This machine has a camera");
    } catch (const Failure &failure) {
        QVERIFY(!failure.message().empty());
    }

    CameraPreviewSettings settings;
    settings.autoplay = true;
    OstrevanCameraPreview preview(settings, service.camera(), service.newVideoSurface());
    preview.resize(400, 320);
    preview.show();
    QTRY_VERIFY_WITH_TIMEOUT(preview.status().startsWith(u"Camera unavailable: "_s), 15000);
    QVERIFY(preview.status().size() > int(std::strlen("Camera unavailable: ")));
    QVERIFY(preview.startButton()->isEnabled());
    QVERIFY(!preview.stopButton()->isEnabled());
    qInfo("%s", qPrintable(preview.status()));
}

QTEST_MAIN(tst_MediaBackendWidgets)
#include "tst_media_backend_widgets.moc"
