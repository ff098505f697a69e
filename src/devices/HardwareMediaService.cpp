#include "devices/HardwareMediaService.h"

#include "common/Clock.h"
#include "common/Failure.h"
#include "common/UnwaitedTask.h"
#include "devices/DeviceModules.h"
#include "workspace/SupportDirectory.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>

namespace ostrevan {
namespace {

constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions privateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

std::string fileNameOf(const std::string &path)
{
    return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

bool endsWith(const std::string &text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Json trackJson(const MediaTrack &track)
{
    Json entry = Json::object();
    entry["id"] = track.id;
    entry["kind"] = track.kind;
    entry["label"] = track.label;
    entry["enabled"] = track.enabled;
    return entry;
}

} // namespace

void stopAndReleaseStream(CameraStream &stream)
{
    for (const MediaTrack &track : stream.audioTracks())
        stream.stopTrack(track.id);
    for (const MediaTrack &track : stream.videoTracks())
        stream.stopTrack(track.id);
    stream.release();
}

HardwareMediaService &HardwareMediaService::instance()
{
    // Lives until the process ends, like the recorder it holds.
    static HardwareMediaService *service = new HardwareMediaService(makeMediaBackends());
    return *service;
}

HardwareMediaService::HardwareMediaService(MediaBackends backends) : backends(std::move(backends))
{
    recordingLimitTimer.setSingleShot(true);
    recordingLimitTimer.setInterval(recordingTimeLimit);
    QObject::connect(&recordingLimitTimer, &QTimer::timeout, &recordingLimitTimer,
                     [this] { logUnwaited(stopAtLimit(), "Stopping the recording at its limit"); });
}

HardwareMediaService::~HardwareMediaService()
{
    stopCameraPermissionProbe();
}

void HardwareMediaService::setBackends(MediaBackends replacement)
{
    backends = std::move(replacement);
}

void HardwareMediaService::setRecordingTimeLimit(std::chrono::milliseconds limit)
{
    recordingLimitTimer.setInterval(limit);
}

std::shared_ptr<CameraCapture> HardwareMediaService::camera() const
{
    return backends.camera;
}

std::unique_ptr<VideoSurface> HardwareMediaService::newVideoSurface() const
{
    if (!backends.makeVideoSurface)
        throw Failure("No video surface is available");
    return backends.makeVideoSurface();
}

QString HardwareMediaService::recordingsDirectory()
{
    const QString directory = appDataDirectory() + QStringLiteral("/recordings");
    if (!QDir().mkpath(directory))
        throw Failure("Could not create the recordings folder " + directory.toStdString());
    // Recordings are the user's voice: nobody else on the machine may list or read them.
    QFile::setPermissions(directory, privateFolder);
    return directory;
}

std::string HardwareMediaService::mimeTypeForPath(const std::string &path)
{
    std::string name = path;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (endsWith(name, ".wav"))
        return "audio/wav";
    if (endsWith(name, ".flac"))
        return "audio/flac";
    if (endsWith(name, ".opus"))
        return "audio/ogg";
    if (endsWith(name, ".pcm"))
        return "audio/pcm";
    if (endsWith(name, ".3gp"))
        return "audio/3gpp";
    return "audio/mp4";
}

std::string HardwareMediaService::limitText() const
{
    const auto limit = recordingLimitTimer.intervalAsDuration();
    if (limit >= std::chrono::minutes(1))
        return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(limit).count()) +
               " minutes";
    return std::to_string(limit.count()) + " ms";
}

MicRecorder &HardwareMediaService::ensureRecorder()
{
    if (!recorder) {
        if (!backends.makeRecorder)
            throw Failure("No audio recorder is available");
        recorder = backends.makeRecorder();
    }
    return *recorder;
}

QCoro::Task<Json> HardwareMediaService::requestMicrophonePermission()
{
    MicRecorder &mic = ensureRecorder();
    const bool granted = co_await mic.hasPermission();
    Json result = Json::object();
    result["ok"] = granted;
    result["kind"] = "microphone";
    result["permission"] = granted ? "granted" : "denied";
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

Json HardwareMediaService::runningRecordingResult() const
{
    Json result = Json::object();
    result["ok"] = true;
    result["recording"] = true;
    result["path"] = recordingPath ? Json(*recordingPath) : Json();
    result["mimeType"] = "audio/mp4";
    result["filename"] = recordingPath ? Json(fileNameOf(*recordingPath)) : Json();
    result["updatedAt"] = nowIsoLocal();
    return result;
}

QCoro::Task<Json> HardwareMediaService::startAudioRecording()
{
    Json permission = co_await requestMicrophonePermission();
    if (!permission["ok"].get<bool>()) {
        permission["recording"] = false;
        permission["error"] = "microphone_denied";
        co_return permission;
    }
    MicRecorder &mic = ensureRecorder();
    if (startInFlight || mic.isRecording())
        co_return runningRecordingResult();
    // A recording that ended at its limit and was never fetched stays on disk.
    limitReached = false;

    const QString path = recordingsDirectory() + QStringLiteral("/ostrevan-voice-") +
                         QString::number(epochMicros()) + QStringLiteral(".m4a");
    {
        // Made private before the recorder writes into it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Failure("Could not create the recording " + path.toStdString() + ": " +
                          file.errorString().toStdString());
        file.setPermissions(privateFile);
    }
    recordingPath = path.toStdString();
    startInFlight = true;
    // Made before the co_await: GCC 12 destroys a braced temporary inside one twice.
    const RecordingSettings settings;
    const std::string target = path.toStdString();
    try {
        co_await mic.start(target, settings);
    } catch (...) {
        startInFlight = false;
        recordingPath.reset();
        QFile::remove(path);
        throw;
    }
    startInFlight = false;
    recordingLimitTimer.start();
    co_return runningRecordingResult();
}

QCoro::Task<> HardwareMediaService::stopAtLimit()
{
    if (!recorder || !recorder->isRecording())
        co_return;
    limitReached = true;
    try {
        const std::optional<std::string> reported = co_await recorder->stop();
        if (reported && !reported->empty())
            recordingPath = *reported;
    } catch (...) {
        // The stop that the plugin asks for next answers the limit either way.
    }
}

QCoro::Task<Json> HardwareMediaService::stopAudioRecording()
{
    Json result = Json::object();
    if (limitReached) {
        limitReached = false;
        const std::optional<std::string> path = std::exchange(recordingPath, std::nullopt);
        result["ok"] = false;
        result["recording"] = false;
        result["error"] = "recording_too_long";
        result["message"] = "The recording reached its limit of " + limitText() +
                            " and was stopped; the file was kept.";
        result["path"] = path ? Json(*path) : Json();
        result["filename"] = path ? Json(fileNameOf(*path)) : Json();
        result["updatedAt"] = nowIsoLocal();
        co_return result;
    }
    if (!recorder || !recorder->isRecording()) {
        result["ok"] = false;
        result["recording"] = false;
        result["error"] = "not_recording";
        result["message"] = "No microphone recording is active.";
        co_return result;
    }
    recordingLimitTimer.stop();
    const std::optional<std::string> reported = co_await recorder->stop();
    std::optional<std::string> path = std::exchange(recordingPath, std::nullopt);
    if (reported && !reported->empty())
        path = reported;
    if (!path || path->empty()) {
        result["ok"] = false;
        result["recording"] = false;
        result["error"] = "missing_recording_path";
        co_return result;
    }

    const QString filePath = QString::fromStdString(*path);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure("Could not read the recording " + *path + ": " +
                      file.errorString().toStdString());
    file.setPermissions(privateFile);
    // Read one byte past the limit, so a file that grows while it is read still counts as
    // too long.
    const QByteArray bytes = file.read(recordingByteLimit + 1);
    if (bytes.size() > recordingByteLimit) {
        result["ok"] = false;
        result["recording"] = false;
        result["error"] = "recording_too_long";
        result["message"] = "The recording is larger than " +
                            std::to_string(recordingByteLimit / (1024 * 1024)) +
                            " MiB and cannot be handed over; the file was kept.";
        result["path"] = *path;
        result["filename"] = fileNameOf(*path);
        result["updatedAt"] = nowIsoLocal();
        co_return result;
    }
    result["ok"] = true;
    result["recording"] = false;
    result["path"] = *path;
    result["mimeType"] = mimeTypeForPath(*path);
    result["filename"] = fileNameOf(*path);
    result["audioBase64"] = bytes.toBase64().toStdString();
    result["bytes"] = qint64(bytes.size());
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

QCoro::Task<Json> HardwareMediaService::requestCameraPermission(bool audio)
{
    stopCameraPermissionProbe();
    if (!backends.camera)
        throw Failure("No camera is available");
    const std::shared_ptr<CameraCapture> capture = backends.camera;
    CameraConstraints constraints;
    constraints.audio = audio;
    constraints.facingMode = "user";
    std::shared_ptr<CameraStream> stream = co_await capture->open(constraints);
    // A second probe that finished first holds its own stream; this one replaces it.
    stopCameraPermissionProbe();
    cameraProbeStream = stream;

    const std::vector<MediaTrack> audioTracks = stream->audioTracks();
    const std::vector<MediaTrack> videoTracks = stream->videoTracks();
    Json tracks = Json::array();
    for (const MediaTrack &track : audioTracks)
        tracks.push_back(trackJson(track));
    for (const MediaTrack &track : videoTracks)
        tracks.push_back(trackJson(track));
    Json result = Json::object();
    result["ok"] = true;
    result["kind"] = audio ? "camera+microphone" : "camera";
    result["permission"] = "granted";
    result["streamId"] = stream->id();
    result["audioTracks"] = audioTracks.size();
    result["videoTracks"] = videoTracks.size();
    result["tracks"] = std::move(tracks);
    result["updatedAt"] = nowIsoLocal();
    co_return result;
}

void HardwareMediaService::stopCameraPermissionProbe()
{
    const std::shared_ptr<CameraStream> stream = std::exchange(cameraProbeStream, nullptr);
    if (stream)
        stopAndReleaseStream(*stream);
}

} // namespace ostrevan
