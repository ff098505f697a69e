#pragma once

#include "common/Json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

// Recording files: a recording written to a directory the user picks as
// {format: "ostrevan.workflowRecording", version: 1, recording} with an indent of two spaces,
// and read back from one. A file read here may come from anywhere: only regular files are read,
// at most maxFileBytes of them, nested no deeper than any other JSON from outside.
namespace workflowRecordingFiles {

inline constexpr const char *format = "ostrevan.workflowRecording";
inline constexpr int version = 1;
inline constexpr qint64 maxFileBytes = 8 * 1024 * 1024;

// The recording as it is saved: a copy of `recording` with `id`, `name`, `recording` false,
// `savedAt`, `updatedAt`, `steps` and a `driverScenario` with a "saved-recording-" run id, all
// made at `nowMicros`; keys already there keep their place. None when `steps` is empty.
std::optional<Json> workflowRecordingFromCurrent(const Json &recording, const Json &steps,
                                                 std::int64_t nowMicros);

// "<name as lower-case letters and digits joined by '-'>-<yyyyMMddHHmmss of nowMicros, UTC>.json",
// with "recording" for a name that leaves nothing.
std::string safeWorkflowRecordingFileName(const std::string &name, std::int64_t nowMicros);

// The text of the file that holds `recording`.
std::string recordingFileText(const Json &recording);

// Writes `recording` into `directory` (made with its parents when missing) under the name
// safeWorkflowRecordingFileName gives for its `name`, replacing a file of that name through a
// temporary file. Returns the path. Throws Failure.
std::string saveRecordingFile(const std::string &directory, const Json &recording,
                              std::int64_t nowMicros);

// The recording a file holds: its `recording` when that is a map, else the whole content.
// Throws Failure for a file that is not a regular file, is larger than maxFileBytes, is not
// UTF-8 JSON or nests too deeply, and "Replay file does not contain a recording object." when
// what it holds is no map.
Json readRecordingFile(const std::string &path);

// A file a recording can be loaded from.
struct RecordingFileEntry
{
    std::string path;
    std::string fileName;
    std::int64_t modifiedMicros = 0;
};

// The regular files directly in `directory` whose name ends in ".json" (in that letter case),
// newest first. Empty for a directory that does not exist or cannot be listed.
std::vector<RecordingFileEntry> recordingFilesIn(const std::string &directory);

// A loaded recording as it becomes the current one: a copy with `recording` false, `loadedAt`
// (UTC ISO text of nowMicros), only the map items of its `steps`, and its own `driverScenario`
// when that is a map, else one made from those steps.
Json loadedRecording(const Json &recording, std::int64_t nowMicros);

} // namespace workflowRecordingFiles

} // namespace ostrevan
