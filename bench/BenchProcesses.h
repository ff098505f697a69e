#pragma once

// What the benchmarks read of a process from /proc: its memory, its CPU time, its children.
// Header-only and standard C++ alone, so a baseline program that links nothing else can use it.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM), 0 when it cannot be read.
inline double statusKb(const std::string &pid, const std::string &field)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

// The direct children of this process.
inline std::vector<std::string> childPids()
{
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::vector<std::string> pids;
    for (std::string child; children >> child;)
        pids.push_back(child);
    return pids;
}

// The plugin worker: the first child process of this one, empty when there is none.
inline std::string workerPid()
{
    const std::vector<std::string> children = childPids();
    return children.empty() ? std::string() : children.front();
}

// CPU time of a process from /proc, in milliseconds (0 when it is gone).
inline double processCpuMs(const std::string &pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14)
            ticks += std::stod(field);
    }
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// CPU time of this process and of its direct children (the plugin worker).
inline double processTreeCpuMs()
{
    double total = processCpuMs("self");
    for (const std::string &child : childPids())
        total += processCpuMs(child);
    return total;
}

// One clock for a benchmark and the processes it starts.
inline std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
