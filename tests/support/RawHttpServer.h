#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <string>

namespace ostrevan::testing {

// A server on 127.0.0.1 and an ephemeral port that answers every connection with the same
// bytes, for status lines and heads that a server library would not write (a reason phrase
// of one's own or none, no Content-Type). It reads the request head, waits `stall`, writes
// the bytes and closes the connection. It stops when destroyed or when its lifetime has
// passed; a stall ends early when it stops.
class RawHttpServer
{
public:
    explicit RawHttpServer(std::string response,
                           std::chrono::milliseconds stall = std::chrono::milliseconds(0),
                           std::chrono::milliseconds lifetime = std::chrono::seconds(60));
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer &) = delete;
    RawHttpServer &operator=(const RawHttpServer &) = delete;

    // "http://127.0.0.1:<port>" followed by the path.
    QString url(const std::string &path) const;
    int connections() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace ostrevan::testing
