#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <chrono>
#include <cstddef>

namespace ostrevan {

// Programs run for plugins: processRun and the system snapshots. Plugins are trusted to start
// programs (that is the operation); each run is bounded in time and output and never outlives
// its limit.
class PlatformProcesses
{
public:
    // `second` is how long one second of `timeoutSeconds` lasts (tests shorten it); `outputCap`
    // bounds each output stream.
    explicit PlatformProcesses(std::chrono::milliseconds second = std::chrono::seconds(1),
                               std::size_t outputCap = 5'242'880);

    QCoro::Task<Json> processRun(Json action) const;
    QCoro::Task<Json> windowsSnapshot() const;

    // The programs of the Windows snapshot: key, program, arguments.
    struct SnapshotCommand
    {
        const char *key;
        const char *program;
        std::vector<std::string> arguments;
    };
    static std::vector<SnapshotCommand> snapshotCommands();

private:
    // {executable, arguments, exitCode, stdout, stderr}; throws on a start failure or time-out.
    QCoro::Task<Json> run(std::string executable, std::vector<std::string> arguments,
                          std::int64_t seconds) const;

    std::chrono::milliseconds second;
    std::size_t outputCap;
};

} // namespace ostrevan
