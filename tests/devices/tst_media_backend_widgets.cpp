#include "common/Failure.h"
#include "devices/HardwareMediaService.h"
#include "devices/DeviceModules.h"
#include "devices/widgets/OstrevanCameraPreview.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"

#include <QApplication>
#include <QtEndian>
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
                  // The source first: the socket appears once the source is there.
                  u"--load=module-null-source source_name=ostrevan_mic"_s,
                  u"--load=module-native-protocol-unix auth-anonymous=1 socket="_s + socket});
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
    HardwareMediaService service(makeMediaBackends());
    const Json permission = awaitTask(service.requestMicrophonePermission());
    QCOMPARE(permission.at("permission").get<std::string>(), std::string("granted"));

    // Qt 6.4's GStreamer recorder now and then gets no sound from the server at all (its
    // pipeline stays paused until the stop, about one run in four here, more on a busy machine)
    // and writes a file with no audio in it: such a take is recorded again, at most five times.
    Json stopped;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const Json started = awaitTask(service.startAudioRecording());
        QVERIFY2(started.at("ok").get<bool>(), dumpJson(started).c_str());
        QCOMPARE_JSON(awaitTask(service.startAudioRecording()).at("path"), started.at("path"));
        awaitTask(QCoro::sleepFor(std::chrono::milliseconds(1500)));
        stopped = awaitTask(service.stopAudioRecording());
        QVERIFY2(stopped.at("ok").get<bool>(), dumpJson(stopped).c_str());
        if (stopped.at("bytes").get<qint64>() > 2000)
            break;
        qWarning("Take %d has no sound (%lld bytes)", attempt,
                 qlonglong(stopped.at("bytes").get<qint64>()));
    }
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
    // The sample entry: 44.1 kHz as asked for. (Qt 6.4 records the source's two channels
    // whatever channel count is asked for.)
    const qsizetype entry = bytes.indexOf("mp4a") + 4;
    QCOMPARE(qFromBigEndian<quint16>(bytes.constData() + entry + 24), quint16(44100));
}

void tst_MediaBackendWidgets::cameraWithoutADeviceGivesTheBackendsReason()
{
    HardwareMediaService service(makeMediaBackends());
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
