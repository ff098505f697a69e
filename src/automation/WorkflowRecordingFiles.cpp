/*
 * Turns a recording in memory into a file and a file back into a recording. Saving starts with
 * workflowRecordingFromCurrent, whose result saveRecordingFile names, wraps with the format and
 * version, and writes; loading lists candidates with recordingFilesIn, reads one with
 * readRecordingFile and passes it through loadedRecording. Nothing is kept between calls, and the
 * caller supplies the time, so one nowMicros yields matching ids, stamps and file names.
 */
#include "automation/WorkflowRecordingFiles.h"

#include "automation/RecordingConversion.h"
#include "common/Clock.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "runtime/UiTargetIds.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ostrevan::workflowRecordingFiles {
namespace {

// A missing list or one that is not an array gives an empty array, so callers can store the result
// as `steps` without checking it.
Json mapItems(const Json *list)
{
    Json items = Json::array();
    if (!list || !list->is_array())
        return items;
    for (const Json &item : *list)
        if (item.is_object())
            items.push_back(item);
    return items;
}

} // namespace

std::optional<Json> workflowRecordingFromCurrent(const Json &recording, const Json &steps,
                                                 std::int64_t nowMicros)
{
    // The steps come from the argument, so any `steps` inside `recording` neither count here nor
    // survive below.
    if (!steps.is_array() || steps.empty())
        return std::nullopt;
    Json saved = recording.is_object() ? recording : Json::object();
    const std::string now = isoUtc(nowMicros);
    saved["id"] = "recording-" + std::to_string(nowMicros);
    saved["name"] = "Recording " + isoLocal(nowMicros);
    saved["recording"] = false;
    saved["savedAt"] = now;
    saved["updatedAt"] = now;
    saved["steps"] = steps;
    // The run id is in milliseconds while `id` above is in microseconds: 1700000000123456 gives
    // "recording-1700000000123456" and "saved-recording-1700000000123".
    saved["driverScenario"] = recordingConversion::driverScenarioForSteps(
        steps, "saved-recording-" + std::to_string(nowMicros / 1000));
    return saved;
}

std::string safeWorkflowRecordingFileName(const std::string &name, std::int64_t nowMicros)
{
    // The words of the name, as target ids spell them: lower case, joined by "-".
    std::string slug = slugTargetPart(name);
    if (slug.empty())
        slug = "recording";
    // Keeps the first 14 digits of the ISO text, which drops separators and fractions of a second:
    // 2024-05-06T07:08:09.123Z becomes 20240506070809.
    std::string digits;
    for (const char c : isoUtc(nowMicros))
        if (c >= '0' && c <= '9' && digits.size() < 14)
            digits += c;
    return slug + "-" + digits + ".json";
}

std::string recordingFileText(const Json &recording)
{
    Json file = Json::object();
    file["format"] = format;
    file["version"] = version;
    file["recording"] = recording;
    return dumpJson(file, 2);
}

std::string saveRecordingFile(const std::string &directory, const Json &recording,
                              std::int64_t nowMicros)
{
    const QString folder = QString::fromStdString(directory);
    // mkpath also succeeds when the directory already exists, so this throws only when it cannot
    // be made.
    if (!QDir().mkpath(folder))
        throw Failure("Cannot create the directory " + directory);
    std::string name = lenientText(recording, "name");
    if (name.empty())
        name = "recording";
    const std::string path = directory + "/" + safeWorkflowRecordingFileName(name, nowMicros);
    replaceFileContent(QString::fromStdString(path), recordingFileText(recording));
    return path;
}

Json readRecordingFile(const std::string &path)
{
    const QString file = QString::fromStdString(path);
    // A named pipe or a device would block the read or never end it.
    const QFileInfo info(file);
    if (!info.isFile())
        throw Failure("Cannot read " + path + ": not a regular file");
    // Checked before reading so that a huge file is refused without loading it; the same limit
    // goes into the read below, since the file can grow in between.
    if (info.size() > maxFileBytes)
        throw Failure("Cannot read " + path + ": the file is larger than " +
                      std::to_string(maxFileBytes) + " bytes");
    const Json content = parseJson(readUtf8File(file, maxFileBytes));
    // The key has two meanings: in a saved file it holds the recording, but inside a bare
    // recording it is the true/false flag. Testing for a map tells them apart, so a file with a
    // bare recording is taken whole.
    const Json *inner = findMember(content, "recording");
    const Json &recording = inner && inner->is_object() ? *inner : content;
    if (!recording.is_object())
        throw Failure("Replay file does not contain a recording object.");
    return recording;
}

std::vector<RecordingFileEntry> recordingFilesIn(const std::string &directory)
{
    std::vector<RecordingFileEntry> entries;
    const QDir folder(QString::fromStdString(directory));
    if (!folder.exists())
        return entries;
    const QFileInfoList infos =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &info : infos) {
        if (!info.isFile() || !info.fileName().endsWith(QStringLiteral(".json"), Qt::CaseSensitive))
            continue;
        // Qt gives milliseconds; the factor of 1000 brings them to the microseconds used for times
        // here.
        entries.push_back({info.filePath().toStdString(), info.fileName().toStdString(),
                           info.lastModified().toMSecsSinceEpoch() * 1000});
    }
    // Files with equal times keep the order of the listing, which is itself unsorted.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RecordingFileEntry &a, const RecordingFileEntry &b) {
                         return a.modifiedMicros > b.modifiedMicros;
                     });
    return entries;
}

Json loadedRecording(const Json &recording, std::int64_t nowMicros)
{
    // Unlike saving, loading accepts a recording without usable steps: it gets an empty array. The
    // fallback scenario is built from this filtered list, so it matches the stored steps.
    const Json steps = mapItems(findMember(recording, "steps"));
    Json loaded = recording.is_object() ? recording : Json::object();
    loaded["recording"] = false;
    loaded["loadedAt"] = isoUtc(nowMicros);
    loaded["steps"] = steps;
    const Json *scenario = findMember(recording, "driverScenario");
    loaded["driverScenario"] = scenario && scenario->is_object()
                                   ? *scenario
                                   : recordingConversion::driverScenarioForSteps(steps);
    return loaded;
}

} // namespace ostrevan::workflowRecordingFiles
