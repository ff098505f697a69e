// The plugin worker process: one script runtime that evaluates the requests of the plugin host,
// read from standard input, one at a time, and writes the replies to standard output. The host
// kills it on a time-out; it also ends when its input closes, and with the program that started
// it however that program ends.
#include "common/Failure.h"
#include "plugins/PluginWorkerProtocol.h"
#include "plugins/PluginWorkerSession.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

using namespace ostrevan;

namespace {

// Whatever the engine's own accounting misses (native arrays, allocations beside the runtime),
// the child cannot take more than this much address space.
constexpr rlim_t kAddressSpaceLimit = rlim_t(2) * 1024 * 1024 * 1024;

// CPU seconds that one request may use. The host ends a request after 8 seconds of wall time;
// only a worker that no host watches any more (its program ended before it could end the
// worker) ever reaches this, and then it ends instead of computing on its own.
constexpr rlim_t kCpuSecondsPerRequest = 30;

// The worker ends with its program: a program that is killed cannot end it, and a runaway
// script never reads that its input closed. The parent may have ended before this line ran
// (the worker was then handed to another parent): the worker ends at once then.
void endWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent > 0 && ::getppid() != parent)
        ::_exit(0);
}

// The last line, where the parent-death signal does not reach (a worker started by a thread
// that is gone): the soft CPU limit ends the process (SIGXCPU) once a request has used its CPU
// seconds. Raised before every request, so a long-lived worker is never ended by it.
void limitCpuForNextRequest()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return;
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit{};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0)
        return;
    const rlim_t wanted = used + kCpuSecondsPerRequest;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
    ::setrlimit(RLIMIT_CPU, &limit);
}

void noCoreFiles()
{
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

bool writeAll(const std::string &bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += std::size_t(count);
    }
    return true;
}

std::size_t numberArgument(int argc, char **argv, int index, std::size_t fallback)
{
    if (index >= argc)
        return fallback;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(argv[index], &end, 10);
    return end && *end == '\0' ? std::size_t(value) : fallback;
}

// The engine's stack limit is measured inside the main thread's stack, which may grow up to
// the soft limit: it is raised to what the engine needs when the hard limit allows.
void growStack()
{
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY ||
        stack.rlim_cur >= kPluginWorkerStackBytes)
        return;
    stack.rlim_cur = stack.rlim_max == RLIM_INFINITY
                         ? kPluginWorkerStackBytes
                         : std::min<rlim_t>(stack.rlim_max, kPluginWorkerStackBytes);
    ::setrlimit(RLIMIT_STACK, &stack);
}

void limitAddressSpace()
{
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers reserve terabytes of shadow memory: their builds go without the limit.
    rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything else, and long before any plugin code runs.
    endWithParent(pid_t(numberArgument(argc, argv, 3, 0)));
    noCoreFiles();
    limitCpuForNextRequest();
    growStack();
    limitAddressSpace();
    PluginScriptLimits limits;
    limits.memoryBytes = numberArgument(argc, argv, 1, limits.memoryBytes);
    limits.stackBytes = numberArgument(argc, argv, 2, limits.stackBytes);

    std::optional<PluginWorkerSession> session;
    try {
        session.emplace(limits);
    } catch (const std::exception &error) {
        writeAll(encodePluginWorkerStartFailure(error.what()));
        return 0;
    }
    if (!writeAll(encodePluginWorkerAnnouncement()))
        return 0;

    PluginWorkerFrameReader reader;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return 0; // the host has gone
        reader.append(std::string_view(buffer, std::size_t(count)));
        try {
            while (std::optional<PluginWorkerFrame> frame = reader.next()) {
                if (frame->kind == PluginWorkerFrameKind::SharedText ||
                    frame->kind == PluginWorkerFrameKind::SharedString) {
                    session->holdSharedText(std::move(frame->name), std::move(frame->text),
                                            frame->kind == PluginWorkerFrameKind::SharedString);
                    continue;
                }
                if (frame->kind == PluginWorkerFrameKind::SharedTextAlias) {
                    session->holdSharedTextAlias(std::move(frame->name), frame->text);
                    continue;
                }
                const bool chainStep = frame->kind == PluginWorkerFrameKind::ChainStep;
                if (frame->kind != PluginWorkerFrameKind::Request && !chainStep)
                    continue;
                limitCpuForNextRequest();
                if (!writeAll(encodePluginWorkerBegun(frame->id)))
                    return 0;
                const PluginWorkerReply reply =
                    chainStep
                        ? session->evaluateChainStep(frame->id, frame->name, frame->version,
                                                     frame->slot, frame->text)
                        : session->evaluate(frame->id, frame->name, frame->version, frame->text);
                if (!writeAll(encodePluginWorkerReply(reply)))
                    return 0;
            }
        } catch (const std::exception &) {
            return 1; // the host speaks nonsense
        }
    }
}
