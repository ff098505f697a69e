#include "devices/PlatformSystem.h"

#include "common/Clock.h"
#include "devices/PlatformResult.h"
#include "workspace/SupportDirectory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QUrl>

#include <algorithm>

namespace ostrevan {
namespace {

Json texts(std::initializer_list<const char *> names)
{
    Json list = Json::array();
    for (const char *name : names)
        list.push_back(name);
    return list;
}

Json pathOrNull(const QString &path)
{
    return path.isEmpty() ? Json() : Json(QDir::toNativeSeparators(path).toStdString());
}

Json standardPath(QStandardPaths::StandardLocation location)
{
    return pathOrNull(QStandardPaths::writableLocation(location));
}

bool isOs(const char *name)
{
    return platformResult::platformName() == name;
}

} // namespace

Json PlatformSystem::capabilities() const
{
    Json categories = Json::object();
    categories["system"] = texts({"systemInfo", "locale", "environment", "paths"});
    categories["network"] = texts({"networkInterfaces", "dnsLookup", "httpProbe"});
    categories["launchers"] = texts({"openUri", "composeEmail", "composeSms", "phoneDial"});
    categories["android"] = texts({"androidSnapshot"});
    categories["windows"] = texts({"windowsSnapshot"});
    categories["productivity"] =
        texts({"calendarEvent", "openCalendarEvent", "contactCard", "openContactCard"});
    categories["files"] =
        texts({"pickFile", "pickDirectory", "fileInfo", "readTextFile", "writeTextFile"});
    categories["preferences"] =
        texts({"preferencesKeys", "preferencesRead", "preferencesWrite", "preferencesDelete"});
    categories["clipboard"] = texts({"clipboardRead", "clipboardWrite"});
    categories["secureStorage"] =
        texts({"secureRead", "secureWrite", "secureDelete", "secureReadAll", "secureDeleteAll"});
    categories["process"] = texts({"processRun"});
    categories["media"] = texts({"media.requestCamera", "media.requestMicrophone",
                                 "media.startAudioRecording", "media.stopAudioRecording",
                                 "nativeVoice.startRecording", "nativeVoice.stopAndTranscribe"});
    categories["bluetooth"] =
        texts({"bluetooth.run requestPermissions", "bluetooth.run status", "bluetooth.run scan",
               "bluetooth.run stopScan", "bluetooth.run connect", "bluetooth.run disconnect",
               "bluetooth.run discoverServices", "bluetooth.run read", "bluetooth.run write"});
    categories["uiRobot"] = texts({"uiRobot.run", "uiRobot.click", "uiRobot.type", "uiRobot.move"});
    Json data = Json::object();
    data["categories"] = std::move(categories);
    data["desktopProcessSupported"] = true;
    data["platform"] = platformResult::platformName();
    return data;
}

Json PlatformSystem::systemInfo() const
{
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList arguments = QCoreApplication::arguments();
    const QString resolved = QFileInfo(program).canonicalFilePath();
    Json data = Json::object();
    data["operatingSystem"] = platformResult::platformName();
    data["operatingSystemVersion"] =
        (QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() +
         QStringLiteral(" ") + QSysInfo::kernelVersion() + QStringLiteral(")"))
            .toStdString();
    data["resolvedExecutable"] = (resolved.isEmpty() ? program : resolved).toStdString();
    data["executable"] = (arguments.isEmpty() ? program : arguments.constFirst()).toStdString();
    data["script"] = QUrl::fromLocalFile(program).toString().toStdString();
    data["numberOfProcessors"] = QThread::idealThreadCount();
    data["pathSeparator"] = QString(QDir::separator()).toStdString();
    data["packageConfig"] = nullptr;
    data["version"] = std::string("Qt ") + qVersion();
    data["isAndroid"] = isOs("android");
    data["isIOS"] = isOs("ios");
    data["isMacOS"] = isOs("macos");
    data["isWindows"] = isOs("windows");
    data["isLinux"] = isOs("linux");
    data["isFuchsia"] = isOs("fuchsia");
    return data;
}

Json PlatformSystem::localeInfo() const
{
    const std::int64_t micros = epochMicros();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    Json data = Json::object();
    data["localeName"] = QLocale::system().name().replace(u'_', u'-').toStdString();
    data["now"] = isoLocal(micros);
    data["utcNow"] = isoUtc(micros);
    data["timeZoneName"] = now.timeZoneAbbreviation().toStdString();
    // Offsets are whole minutes on every zone in use; integer division truncates toward zero.
    data["timeZoneOffsetMinutes"] = now.offsetFromUtc() / 60;
    return data;
}

Json PlatformSystem::environment(bool includeValues) const
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    std::vector<std::string> names;
    for (const QString &name : system.keys())
        names.push_back(name.toStdString());
    std::sort(names.begin(), names.end());
    Json data = Json::object();
    data["count"] = names.size();
    data["keys"] = names;
    if (includeValues) {
        Json values = Json::object();
        for (const std::string &name : names)
            values[name] = system.value(QString::fromStdString(name)).toStdString();
        data["values"] = std::move(values);
    }
    return data;
}

Json PlatformSystem::paths() const
{
    Json data = Json::object();
    data["current"] = pathOrNull(QDir::currentPath());
    data["systemTemp"] = pathOrNull(QDir::tempPath());
    data["temporary"] = standardPath(QStandardPaths::TempLocation);
    data["applicationDocuments"] = standardPath(QStandardPaths::DocumentsLocation);
    try {
        data["applicationSupport"] = pathOrNull(appSupportDirectory());
        if (!data["applicationSupport"].is_null())
            QDir().mkpath(appSupportDirectory());
    } catch (const std::exception &) {
        data["applicationSupport"] = nullptr;
    }
    data["applicationCache"] = standardPath(QStandardPaths::CacheLocation);
    data["downloads"] = standardPath(QStandardPaths::DownloadLocation);
    return data;
}

} // namespace ostrevan
