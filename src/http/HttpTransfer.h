#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

class HttpTransferEngine;

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// What goes on the wire for one hop of a request, already validated and encoded.
struct WireRequest
{
    QByteArray method;
    // Absolute http or https URL, percent-encoded, without a fragment.
    QByteArray url;
    // In this order; names as the user wrote them. The client adds Content-Length itself.
    HeaderLines headers;
    // Sent for every method but GET and HEAD.
    QByteArray body;
};

// One HTTP/1.1 request on a connection of its own, carried by libcurl (in the HTTP client's
// module, see HttpTransferEngine.h) on the event loop of the thread that creates it (no thread of
// its own). It collects the final response head and the
// body as they arrive, and calls `activity` whenever the head is complete, the body grows or the
// transfer ends; `activity` is never called from inside libcurl, so it may destroy the transfer.
// Destroying the transfer closes its connection. No cookie, credential, TLS session or
// connection is shared with another transfer.
class HttpTransfer
{
public:
    // The body is collected up to `bodyCap` bytes; one byte more stops the transfer and sets
    // bodyOverCap().
    HttpTransfer(WireRequest request, qsizetype bodyCap, std::function<void()> activity);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    // The status line and headers of the final (not 1xx) response have arrived.
    bool headReceived() const;
    int statusCode() const;
    // As received after the status code; may be empty.
    const std::string &reasonPhrase() const;
    // In the order received, names as received, values without their line end and leading blanks.
    const HeaderLines &headers() const;

    const QByteArray &body() const;
    QByteArray takeBody();
    bool bodyOverCap() const;

    bool finished() const;
    // The client's own error text once the transfer has failed; empty while it runs and after
    // it succeeded.
    const std::string &error() const;

private:
    std::unique_ptr<HttpTransferEngine> engine;
};

} // namespace ostrevan
