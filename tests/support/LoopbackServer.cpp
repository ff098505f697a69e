#include "support/LoopbackServer.h"

#include "support/HeaderNames.h"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace ostrevan::testing {

std::string RecordedRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameHeaderName(key, name))
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const std::string &name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &entry) { return sameHeaderName(entry.first, name); });
}

struct LoopbackServer::State
{
    httplib::Server server;
    int port = 0;
    std::thread listener;
    std::thread watchdog;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::string, CannedResponse> routes;
    std::vector<RecordedRequest> received;

    // Sleeps for `duration` unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex);
        return !stopped.wait_for(lock, duration, [this] { return stopping; });
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        stopped.notify_all();
        server.stop();
    }

    void answer(const httplib::Request &request, httplib::Response &response)
    {
        CannedResponse canned;
        {
            std::lock_guard lock(mutex);
            RecordedRequest record{request.method, request.path, {}, request.body, request.remote_port};
            for (const auto &[name, value] : request.headers)
                record.headers.emplace_back(name, value);
            received.push_back(std::move(record));
            const auto route = routes.find(request.path);
            if (route == routes.end()) {
                response.status = 404;
                return;
            }
            canned = route->second;
        }
        if (canned.stallBeforeHead.count() > 0 && !pause(canned.stallBeforeHead))
            return;

        response.status = canned.status;
        std::string contentType = "text/plain";
        for (const auto &[name, value] : canned.headers) {
            if (sameHeaderName(name, "Content-Type"))
                contentType = value;
            else
                response.headers.emplace(name, value);
        }
        if (canned.trickleEvery.count() > 0) {
            auto body = std::make_shared<std::string>(std::move(canned.body));
            const auto every = canned.trickleEvery;
            response.set_content_provider(
                body->size(), contentType,
                [this, body, every](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                    if (offset > 0 && !pause(every))
                        return false;
                    return sink.write(body->data() + offset, 1);
                });
            return;
        }
        if (canned.stallInBody.count() == 0 && !canned.uncompressed) {
            response.set_content(canned.body, contentType);
            return;
        }
        // The head and the first part go out, then the rest after the pause (none without one).
        // A body of known length from a provider is never compressed.
        auto body = std::make_shared<std::string>(std::move(canned.body));
        const std::size_t split = std::min(canned.stallAfterBytes, body->size());
        const auto stall = canned.stallInBody;
        response.set_content_provider(
            body->size(), contentType,
            [this, body, split, stall](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                if (offset < split)
                    return sink.write(body->data() + offset, split - offset);
                if (offset == split && !pause(stall))
                    return false;
                return sink.write(body->data() + offset, body->size() - offset);
            });
    }
};

LoopbackServer::LoopbackServer(std::chrono::milliseconds lifetime) : state(std::make_unique<State>())
{
    State &s = *state;
    const auto handler = [&s](const httplib::Request &request, httplib::Response &response) {
        s.answer(request, response);
    };
    s.server.Get(".*", handler);
    s.server.Post(".*", handler);
    s.server.Put(".*", handler);
    s.server.Patch(".*", handler);
    s.server.Delete(".*", handler);
    s.server.Options(".*", handler);
    s.server.set_keep_alive_timeout(1);
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0)
        throw std::runtime_error("The loopback server could not bind 127.0.0.1.");
    s.listener = std::thread([&s] { s.server.listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!s.server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.watchdog = std::thread([&s, lifetime] {
        if (s.pause(lifetime))
            s.stop();
    });
}

LoopbackServer::~LoopbackServer()
{
    state->stop();
    state->listener.join();
    state->watchdog.join();
}

void LoopbackServer::respond(const std::string &path, CannedResponse response)
{
    std::lock_guard lock(state->mutex);
    state->routes[path] = std::move(response);
}

void LoopbackServer::redirect(const std::string &path, int status, const std::string &location)
{
    respond(path, CannedResponse{status, {{"Location", location}}, {}, {}, 0, {}});
}

int LoopbackServer::port() const
{
    return state->port;
}

QString LoopbackServer::url(const std::string &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(state->port).arg(QString::fromStdString(path));
}

std::vector<RecordedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(state->mutex);
    return state->received;
}

} // namespace ostrevan::testing
