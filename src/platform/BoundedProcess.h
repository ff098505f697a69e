#pragma once

#include "common/Failure.h"

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace ostrevan {

// What a bounded run of a program came to.
struct ProcessOutcome
{
    int exitCode = 0;
    // Each stream decoded with the system's text encoding, at most the cap's bytes of it; a
    // stream that passed the cap ends with outputTruncatedMark.
    std::string standardOutput;
    std::string standardError;
    // A stream passed the cap: the program was stopped there.
    bool truncated = false;
};

// The program did not end within its time-out (it was stopped).
class ProcessTimeout : public Failure
{
public:
    using Failure::Failure;
};

inline constexpr const char *outputTruncatedMark = "\n[output truncated]";

// Runs a program from an argument vector (never through a command interpreter), in the working
// directory and environment of this program, without blocking the event loop. The program gets
// a process group of its own: at the time-out, or when one of its output streams passes
// `outputCap` bytes, the whole group (the program and what it started) is killed and reaped,
// so nothing is left running. Throws Failure when the program cannot be started, and
// ProcessTimeout when the time-out passes first.
QCoro::Task<ProcessOutcome> runBoundedProcess(std::string executable,
                                              std::vector<std::string> arguments,
                                              std::chrono::milliseconds timeout,
                                              std::size_t outputCap = 5'242'880);

} // namespace ostrevan
