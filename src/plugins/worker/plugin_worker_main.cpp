// The plugin worker process: one script runtime that evaluates the requests of the plugin host,
// read from standard input, one at a time, and writes the replies to standard output. The host
// kills it on a time-out; it also ends when its input closes.
#include "common/Failure.h"
#include "plugins/PluginWorkerProtocol.h"
#include "plugins/PluginWorkerSession.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

using namespace ostrevan;

namespace {

// Whatever the engine's own accounting misses (native arrays, allocations beside the runtime),
// the child cannot take more than this much address space.
constexpr rlim_t kAddressSpaceLimit = rlim_t(2) * 1024 * 1024 * 1024;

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
                if (frame->kind == PluginWorkerFrameKind::SharedText) {
                    session->holdSharedText(std::move(frame->name), std::move(frame->text));
                    continue;
                }
                if (frame->kind == PluginWorkerFrameKind::SharedTextAlias) {
                    session->holdSharedTextAlias(std::move(frame->name), frame->text);
                    continue;
                }
                if (frame->kind != PluginWorkerFrameKind::Request)
                    continue;
                if (!writeAll(encodePluginWorkerReply(session->evaluate(frame->id, frame->text))))
                    return 0;
            }
        } catch (const std::exception &) {
            return 1; // the host speaks nonsense
        }
    }
}
