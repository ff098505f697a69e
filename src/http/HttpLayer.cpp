#include "http/HttpLayer.h"

#include "common/Failure.h"
#include "common/LogRedaction.h"
#include "common/Text.h"
#include "http/Charset.h"
#include "http/HttpTransfer.h"
#include "http/MediaType.h"

#include <QCoroSignal>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevan {
namespace {

constexpr const char *kTimedOutText = "Request timed out after 30 seconds.";
constexpr const char *kExchangeTimedOutText = "Request timed out after 300 seconds.";
const HttpLimits kProductionLimits;
const HttpLimits *installedLimits = nullptr;
constexpr const char *kTooLargeText = "Response exceeded 5 MB limit.";
constexpr const char *kTooManyHeadersText = "Response has more than 1000 headers.";
constexpr std::array<const char *, 6> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};

std::string trimText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

// Control characters other than the tab (NUL, CR, LF, DEL, ...) would end or corrupt the
// header line on the wire; bytes of 0x80 and above pass as they are.
bool containsControlCharacter(std::string_view value)
{
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// What goes on the wire for one hop of a request.
struct OutgoingRequest
{
    QByteArray method;
    QUrl uri;
    // Names compare without regard to case here; Content-Length is never among them.
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;

    std::pair<std::string, std::string> *header(std::string_view name)
    {
        for (auto &entry : headers) {
            if (equalsIgnoringAsciiCase(entry.first, name))
                return &entry;
        }
        return nullptr;
    }
    void eraseHeader(std::string_view name)
    {
        std::erase_if(headers, [&](const auto &entry) {
            return equalsIgnoringAsciiCase(entry.first, name);
        });
    }
};

// Text types and the XML family get "charset=utf-8" when they name no charset, so the
// receiver decodes the UTF-8 body as it was encoded.
bool isTextual(const MediaType &mediaType)
{
    const std::string mime = mediaType.mimeType();
    return mediaType.type == "text" || mime == "application/xml" ||
           mime == "application/xml-external-parsed-entity" || mime == "application/xml-dtd" ||
           mediaType.subtype.ends_with("+xml");
}

// The URL rules for the first request and for every redirect target alike.
void requireHttpScheme(const QUrl &uri)
{
    const QString scheme = uri.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw Failure("Only HTTP and HTTPS URLs are allowed.");
}

void requireNoUserInfo(const QUrl &uri)
{
    if (!uri.userInfo().isEmpty())
        throw Failure("Credentials in URLs are not allowed. Use headers instead.");
}

bool hasHost(const QUrl &uri)
{
    return !uri.host().trimmed().isEmpty();
}

std::string upperMethod(std::string_view method)
{
    std::string upper = trimText(method);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return upper;
}

OutgoingRequest buildRequest(const ApiRequest &request)
{
    OutgoingRequest outgoing;
    outgoing.uri = validatedHttpUri(request.url);
    const HeaderMap validated = validatedHeaders(request.headers);
    const std::string method = upperMethod(request.method);
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
        throw Failure("Unsupported method: " + request.method);
    outgoing.method = QByteArray::fromStdString(method);

    // Names that differ only in case make one header: the first one's place, the later value.
    for (const auto &[name, value] : validated) {
        if (auto *existing = outgoing.header(name))
            existing->second = value;
        else
            outgoing.headers.emplace_back(name, value);
    }
    // The client writes Content-Length from the body it sends; a hand-written one could
    // disagree with it and break the framing of the request.
    outgoing.eraseHeader("Content-Length");

    if (method == "GET" || method == "HEAD")
        return outgoing;

    Charset charset = Charset::Utf8;
    auto *contentType = outgoing.header("Content-Type");
    if (!contentType) {
        outgoing.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    } else if (const auto mediaType = MediaType::tryParse(contentType->second)) {
        if (const std::string *name = mediaType->parameter("charset")) {
            const auto named = charsetByName(*name);
            if (!named)
                throw Failure("Unsupported encoding: " + *name);
            charset = *named;
        } else if (isTextual(*mediaType)) {
            contentType->second = mediaType->toString() + "; charset=utf-8";
        }
    }
    // A Content-Type that is not a media type is sent as written, with a UTF-8 body.
    outgoing.body = encodeText(request.body, charset);
    return outgoing;
}

// The wire form of one hop. Each request has a connection of its own ("Connection: close",
// HTTP/1.1 only, no TLS session shared), and nothing carries over: there is no cookie jar, no
// cache and no credential store.
WireRequest wireRequestOf(const OutgoingRequest &outgoing)
{
    WireRequest wire;
    wire.method = outgoing.method;
    wire.url = outgoing.uri.toEncoded(QUrl::RemoveFragment);
    for (const auto &entry : outgoing.headers) {
        // Framing and the connection are the client's: a hand-written one could break them.
        if (!equalsIgnoringAsciiCase(entry.first, "Connection") &&
            !equalsIgnoringAsciiCase(entry.first, "Transfer-Encoding"))
            wire.headers.push_back(entry);
    }
    wire.headers.emplace_back("Connection", "close");
    if (outgoing.method != "GET" && outgoing.method != "HEAD")
        wire.body = outgoing.body;
    return wire;
}

std::string rightTrimmed(std::string_view value)
{
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return std::string(value);
}

// Lower-case names; the values of a header received several times, each right-trimmed, joined
// by "," in the order received. A head of more than kMaxResponseHeaderNames names fails.
HeaderMap receivedHeaders(const HeaderLines &lines)
{
    std::vector<HeaderMap::Entry> joined;
    std::unordered_map<std::string, std::size_t> indexOf;
    for (const auto &[name, value] : lines) {
        std::string lower = lowerAscii(name);
        const auto [at, added] = indexOf.try_emplace(lower, joined.size());
        if (!added) {
            std::string &text = joined[at->second].second;
            text += ',';
            text += rightTrimmed(value);
            continue;
        }
        if (joined.size() == std::size_t(kMaxResponseHeaderNames))
            throw Failure(kTooManyHeadersText);
        joined.emplace_back(std::move(lower), rightTrimmed(value));
    }
    HeaderMap headers;
    for (auto &[name, value] : joined)
        headers.set(name, std::move(value));
    return headers;
}

const std::string *firstHeader(const HeaderLines &lines, std::string_view name)
{
    for (const auto &entry : lines) {
        if (equalsIgnoringAsciiCase(entry.first, name))
            return &entry.second;
    }
    return nullptr;
}

std::string origin(const QUrl &uri)
{
    const QString scheme = uri.scheme().toLower();
    const int port = uri.port(scheme == QLatin1String("https") ? 443 : 80);
    return (scheme + QLatin1String("://") + uri.host().toLower() + QLatin1Char(':') +
            QString::number(port))
        .toStdString();
}

// The next hop when this response is a redirect to follow: GET and HEAD on 301, 302, 303,
// 307 and 308, POST on 303 (continued as GET). Anything else is the final response.
std::optional<OutgoingRequest> redirectFrom(const OutgoingRequest &current,
                                            const HeaderLines &headers, int status)
{
    const bool getOrHead = current.method == "GET" || current.method == "HEAD";
    const bool redirectStatus =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const bool follow = (getOrHead && redirectStatus) || (current.method == "POST" && status == 303);
    const std::string *location = firstHeader(headers, "Location");
    if (!follow || !location || rightTrimmed(*location).empty())
        return std::nullopt;

    const QUrl target = current.uri.resolved(
        QUrl(QString::fromStdString(*location).trimmed(), QUrl::TolerantMode));
    try {
        if (!target.isValid())
            throw Failure("Request URL must be an absolute HTTP(S) URL.");
        requireHttpScheme(target);
        if (!hasHost(target))
            throw Failure("Request URL must be an absolute HTTP(S) URL.");
        requireNoUserInfo(target);
    } catch (const Failure &refused) {
        throw Failure("Redirect refused: " + refused.message());
    }

    OutgoingRequest next = current;
    next.uri = target;
    if (current.method == "POST") {
        next.method = "GET";
        next.body.clear();
        next.eraseHeader("Content-Type");
    }
    // Credentials meant for one origin never travel to another, and neither does a Host
    // written for it: the client names the new host itself.
    if (origin(target) != origin(current.uri)) {
        std::erase_if(next.headers, [](const auto &entry) {
            return equalsIgnoringAsciiCase(entry.first, "Host") || isSecretLookingName(entry.first);
        });
    }
    return next;
}

// Wakes the exchange coroutine once per wait: whatever happened (head, data, end, time-out)
// is read from the transfer and the flags when it resumes, so a wake can never be missed or
// delivered twice.
class ExchangeWake final : public QObject
{
    Q_OBJECT

public:
    void arm() { armed = true; }
    void poke()
    {
        if (std::exchange(armed, false))
            Q_EMIT woken();
    }

Q_SIGNALS:
    void woken();

private:
    bool armed = false;
};

QCoro::Task<ReceivedResponse> exchange(OutgoingRequest outgoing, HttpLimits limits)
{
    ExchangeWake wake;
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &wake, [&timedOut, &wake] {
        timedOut = true;
        wake.poke();
    });
    bool exchangeTimedOut = false;
    QTimer wholeLimit;
    wholeLimit.setSingleShot(true);
    QObject::connect(&wholeLimit, &QTimer::timeout, &wake, [&exchangeTimedOut, &wake] {
        exchangeTimedOut = true;
        wake.poke();
    });
    wholeLimit.start(limits.wholeExchange);
    const auto start = [&wake](const OutgoingRequest &hop) {
        return std::make_unique<HttpTransfer>(wireRequestOf(hop), kMaxResponseBodyBytes,
                                              [&wake] { wake.poke(); });
    };

    // One wait for the head covers the whole redirect chain.
    limit.start(limits.responseHead);
    int redirects = 0;
    std::unique_ptr<HttpTransfer> transfer;
    for (;;) {
        transfer = start(outgoing);
        while (!transfer->headReceived() && !transfer->finished() && !timedOut &&
               !exchangeTimedOut) {
            wake.arm();
            co_await qCoro(&wake, &ExchangeWake::woken);
        }
        if (exchangeTimedOut)
            throw Failure(kExchangeTimedOutText);
        if (!transfer->headReceived()) {
            if (!transfer->finished())
                throw Failure(kTimedOutText);
            throw Failure(transfer->error());
        }
        std::optional<OutgoingRequest> next =
            redirectFrom(outgoing, transfer->headers(), transfer->statusCode());
        if (!next)
            break;
        transfer.reset();
        if (++redirects > kMaxRedirects)
            throw Failure("Redirect limit exceeded.");
        outgoing = std::move(*next);
    }

    ReceivedResponse response;
    response.statusCode = transfer->statusCode();
    response.reasonPhrase = transfer->reasonPhrase();
    response.headers = receivedHeaders(transfer->headers());

    // Each piece of the body, or its end, must come within its own wait.
    timedOut = false;
    limit.start(limits.bodyPiece);
    qsizetype received = 0;
    for (;;) {
        if (exchangeTimedOut)
            throw Failure(kExchangeTimedOutText);
        if (transfer->bodyOverCap())
            throw Failure(kTooLargeText);
        if (transfer->body().size() > received) {
            received = transfer->body().size();
            timedOut = false;
            limit.start(limits.bodyPiece);
            continue;
        }
        if (transfer->finished())
            break;
        if (timedOut)
            throw Failure(kTimedOutText);
        wake.arm();
        co_await qCoro(&wake, &ExchangeWake::woken);
    }
    if (!transfer->error().empty())
        throw Failure(transfer->error());
    response.bodyBytes = transfer->takeBody();
    if (outgoing.method == "HEAD")
        response.bodyBytes.clear();
    co_return response;
}

} // namespace

const HttpLimits &httpLimits()
{
    return installedLimits ? *installedLimits : kProductionLimits;
}

void setHttpLimits(const HttpLimits *replacement)
{
    installedLimits = replacement;
}

QUrl validatedHttpUri(std::string_view url)
{
    const QString text = QString::fromUtf8(url.data(), qsizetype(url.size())).trimmed();
    if (text.isEmpty())
        throw Failure("Request URL is required.");
    const QUrl uri(text, QUrl::TolerantMode);
    if (!uri.isValid() || uri.scheme().isEmpty() || !hasHost(uri))
        throw Failure("Request URL must be an absolute HTTP(S) URL.");
    requireHttpScheme(uri);
    requireNoUserInfo(uri);
    return uri;
}

HeaderMap validatedHeaders(const HeaderMap &headers)
{
    HeaderMap validated;
    for (const auto &[rawName, value] : headers) {
        const std::string name = trimText(rawName);
        if (name.empty())
            continue;
        if (!isHttpToken(name))
            throw Failure("Invalid header name: " + name);
        if (containsControlCharacter(value))
            throw Failure("Invalid header value for " + name);
        validated.set(name, value);
    }
    return validated;
}

QCoro::Task<ReceivedResponse> performHttpRequest(ApiRequest request, HttpLimits limits)
{
    // Validation and encoding fail here, before a client exists or anything is sent.
    OutgoingRequest outgoing = buildRequest(request);
    co_return co_await exchange(std::move(outgoing), limits);
}

QCoro::Task<ReceivedResponse> performHttpRequest(ApiRequest request)
{
    return performHttpRequest(std::move(request), httpLimits());
}

std::string bodyForPluginResponse(const ReceivedResponse &response)
{
    std::string text = response.bodyText();
    if (!text.empty() || response.statusCode < 400)
        return text;
    std::string placeholder = "Error: HTTP " + std::to_string(response.statusCode);
    const std::string reason = trimText(response.reasonPhrase);
    if (!reason.empty())
        placeholder += " " + reason;
    return placeholder;
}

ApiResponse apiResponseForPlugins(const ReceivedResponse &response)
{
    return ApiResponse(response.statusCode, response.headers, bodyForPluginResponse(response));
}

} // namespace ostrevan

#include "HttpLayer.moc"
