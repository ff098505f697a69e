#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the server answers on one path.
struct CannedResponse
{
    int status = 200;
    // Sent in this order; a name may repeat. Without a Content-Type the server sends text/plain.
    HeaderList headers;
    std::string body;
    // A pause before anything of the response is written.
    std::chrono::milliseconds stallBeforeHead{0};
    // A pause after the first `stallAfterBytes` bytes of the body (the head is already out).
    std::size_t stallAfterBytes = 0;
    std::chrono::milliseconds stallInBody{0};
    // When set, the body goes out one byte at a time with this pause before each later byte.
    std::chrono::milliseconds trickleEvery{0};
    // When set, the body goes out as it is even to a client that accepts compressed bodies
    // (otherwise the server compresses text bodies, which takes long for a large one).
    bool uncompressed = false;
};

// One request as the server received it.
struct RecordedRequest
{
    std::string method;
    std::string path;
    HeaderList headers;
    std::string body;
    // The client's end of the connection: a new port means a new connection.
    int remotePort = 0;

    // The first value of the header (names compare without regard to case), or "" when absent.
    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const;
};

// An HTTP server on 127.0.0.1 and an ephemeral port, answering from a table of paths (other
// paths get 404). It stops when destroyed or when its lifetime has passed, whichever is first;
// stalls end early when it stops.
class LoopbackServer
{
public:
    explicit LoopbackServer(std::chrono::milliseconds lifetime = std::chrono::seconds(60));
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    void respond(const std::string &path, CannedResponse response);
    void redirect(const std::string &path, int status, const std::string &location);

    int port() const;
    // "http://127.0.0.1:<port>" followed by the path.
    QString url(const std::string &path) const;
    std::vector<RecordedRequest> requests() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace ostrevan::testing
