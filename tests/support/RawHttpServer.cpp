#include "support/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ostrevan::testing {

struct RawHttpServer::State
{
    std::string response;
    std::chrono::milliseconds stall{0};
    std::chrono::steady_clock::time_point end;
    int listenFd = -1;
    int port = 0;
    std::atomic<int> connections{0};
    std::thread thread;

    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;

    bool running()
    {
        std::lock_guard lock(mutex);
        return !stopping && std::chrono::steady_clock::now() < end;
    }

    // Waits until `fd` is readable, for at most 50 ms.
    static bool readable(int fd)
    {
        pollfd polled{fd, POLLIN, 0};
        return ::poll(&polled, 1, 50) > 0;
    }

    void serve(int client)
    {
        ++connections;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && running()) {
            if (!readable(client))
                continue;
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                return;
            request.append(buffer, std::size_t(n));
        }
        {
            std::unique_lock lock(mutex);
            if (stopped.wait_for(lock, stall, [this] { return stopping; }))
                return;
        }
        std::size_t written = 0;
        while (written < response.size()) {
            const ssize_t n = ::send(client, response.data() + written, response.size() - written,
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return;
            written += std::size_t(n);
        }
        ::shutdown(client, SHUT_WR);
        // Let the peer read to the end before the socket goes.
        while (running() && readable(client) && ::read(client, buffer, sizeof buffer) > 0) {
        }
    }

    void run()
    {
        while (running()) {
            if (!readable(listenFd))
                continue;
            const int client = ::accept(listenFd, nullptr, nullptr);
            if (client < 0)
                continue;
            serve(client);
            ::close(client);
        }
    }
};

RawHttpServer::RawHttpServer(std::string response, std::chrono::milliseconds stall,
                             std::chrono::milliseconds lifetime)
    : state(std::make_unique<State>())
{
    state->response = std::move(response);
    state->stall = stall;
    state->end = std::chrono::steady_clock::now() + lifetime;
    state->listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (state->listenFd < 0 ||
        ::bind(state->listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(state->listenFd, 16) != 0 ||
        ::getsockname(state->listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (state->listenFd >= 0)
            ::close(state->listenFd);
        throw std::runtime_error("The raw server could not listen on 127.0.0.1.");
    }
    state->port = ntohs(address.sin_port);
    state->thread = std::thread([s = state.get()] { s->run(); });
}

RawHttpServer::~RawHttpServer()
{
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->stopped.notify_all();
    state->thread.join();
    ::close(state->listenFd);
}

QString RawHttpServer::url(const std::string &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(state->port).arg(QString::fromStdString(path));
}

int RawHttpServer::connections() const
{
    return state->connections;
}

} // namespace ostrevan::testing
