#include "requests/HttpLayer.h"

#include "common/Failure.h"
#include "common/LogRedaction.h"
#include "requests/Charset.h"
#include "requests/MediaType.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ostrevan {
namespace {

constexpr const char *kTimedOutText = "Request timed out after 30 seconds.";
constexpr const char *kExchangeTimedOutText = "Request timed out after 300 seconds.";
const HttpLimits kProductionLimits;
const HttpLimits *installedLimits = nullptr;
constexpr const char *kTooLargeText = "Response exceeded 5 MB limit.";
constexpr std::array<const char *, 6> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};

std::string trimText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A header name is an HTTP token: letters, digits and !#$%&'*+-.^_`|~, nothing else.
bool isToken(std::string_view name)
{
    constexpr std::string_view punctuation = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x80 && std::isalnum(byte)) || punctuation.find(c) != std::string_view::npos;
    });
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
            if (sameName(entry.first, name))
                return &entry;
        }
        return nullptr;
    }
    void eraseHeader(std::string_view name)
    {
        std::erase_if(headers, [&](const auto &entry) { return sameName(entry.first, name); });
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
    outgoing.uri = _validatedHttpUri(request.url);
    const HeaderMap validated = _validatedHeaders(request.headers);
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

// The client behind every request. Each request still has a connection of its own
// ("Connection: close", HTTP/1.1 only, no TLS session shared) and nothing else carries over:
// no cookie jar is consulted, nothing is cached and no credential is reused. Starting a client
// per request would cost a thread start and stop each time. Lives as long as the application.
QNetworkAccessManager &httpClient()
{
    static QPointer<QNetworkAccessManager> client;
    if (!client) {
        client = new QNetworkAccessManager(QCoreApplication::instance());
        client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        client->setCache(nullptr);
        client->setStrictTransportSecurityEnabled(false);
    }
    return *client;
}

QNetworkReply *send(const OutgoingRequest &outgoing)
{
    QNetworkAccessManager &manager = httpClient();
    QNetworkRequest request(outgoing.uri);
    for (const auto &[name, value] : outgoing.headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    request.setHeader(QNetworkRequest::ContentLengthHeader, outgoing.body.size());
    request.setRawHeader("Connection", "close");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The body cap bounds what a compressed body decodes to, with its own message.
    request.setDecompressedSafetyCheckThreshold(-1);
#if QT_CONFIG(ssl)
    QSslConfiguration tls = request.sslConfiguration();
    tls.setSslOption(QSsl::SslOptionDisableSessionSharing, true);
    tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, true);
    request.setSslConfiguration(tls);
#endif
    // Redirects are ours to check; nothing is cached, and no cookie or credential is kept.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    if (outgoing.method == "GET")
        return manager.get(request);
    if (outgoing.method == "HEAD")
        return manager.head(request);
    return manager.sendCustomRequest(request, outgoing.method, outgoing.body);
}

bool hasStatus(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// The error Qt reports for an HTTP status of 400 or more, which is a response all the same.
QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default:
        return status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError;
    }
}

// Whether a finished reply is a response: its only error, if any, is the one its status stands
// for. A body that cannot be decompressed is reported as a content error too (even under a 200),
// so its own message tells it apart from a status.
bool endsAsResponse(const QNetworkReply &reply, int status)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return true;
    return status >= 400 && error == errorForStatus(status) &&
           !reply.errorString().startsWith(QLatin1String("Decompression failed"));
}

std::string rightTrimmed(QByteArrayView value)
{
    while (!value.isEmpty() && (value.back() == ' ' || value.back() == '\t'))
        value.chop(1);
    return value.toByteArray().toStdString();
}

// Qt already joins a header received several times, with ", " (Set-Cookie with a line feed),
// so only Set-Cookie still shows where one value ends; its values are joined by ",".
HeaderMap receivedHeaders(const QNetworkReply &reply)
{
    HeaderMap headers;
    for (const auto &[name, value] : reply.rawHeaderPairs()) {
        const std::string lower = name.toLower().toStdString();
        std::string joined;
        if (lower == "set-cookie") {
            for (const QByteArrayView line : value.split('\n')) {
                if (!joined.empty())
                    joined += ',';
                joined += rightTrimmed(line);
            }
        } else {
            joined = rightTrimmed(value);
        }
        if (const std::string *earlier = headers.find(lower))
            joined = *earlier + "," + joined;
        headers.set(lower, std::move(joined));
    }
    return headers;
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
                                            const QNetworkReply &reply, int status)
{
    const bool getOrHead = current.method == "GET" || current.method == "HEAD";
    const bool redirectStatus =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const bool follow = (getOrHead && redirectStatus) || (current.method == "POST" && status == 303);
    const QByteArray location = reply.rawHeader("Location");
    if (!follow || location.isEmpty())
        return std::nullopt;

    const QUrl target =
        current.uri.resolved(QUrl(QString::fromUtf8(location).trimmed(), QUrl::TolerantMode));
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
            return sameName(entry.first, "Host") || isSecretLookingName(entry.first);
        });
    }
    return next;
}

// Wakes the exchange coroutine once per wait: whatever happened (head, data, end, time-out)
// is read from the reply and the flags when it resumes, so a wake can never be missed or
// delivered twice.
class ReplyWake final : public QObject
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
    bool timedOut = false;
    ReplyWake wake;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &wake, [&timedOut, &wake] {
        timedOut = true;
        wake.poke();
    });
    auto replyGone = [] { return Failure("The request was cancelled."); };
    bool exchangeTimedOut = false;
    QTimer wholeLimit;
    wholeLimit.setSingleShot(true);
    QObject::connect(&wholeLimit, &QTimer::timeout, &wake, [&exchangeTimedOut, &wake] {
        exchangeTimedOut = true;
        wake.poke();
    });
    wholeLimit.start(limits.wholeExchange);

    QPointer<QNetworkReply> reply;
    // However the exchange ends, its reply goes; the client lives on.
    const auto release = qScopeGuard([&reply, &wake] {
        if (!reply)
            return;
        QObject::disconnect(reply, nullptr, &wake, nullptr);
        reply->abort();
        reply->deleteLater();
    });

    // One wait for the head covers the whole redirect chain.
    limit.start(limits.responseHead);
    int redirects = 0;
    int status = 0;
    for (;;) {
        reply = send(outgoing);
        // The client may go away with the application; a reply that is gone wakes us too.
        QObject::connect(reply, &QObject::destroyed, &wake, &ReplyWake::poke);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &wake, &ReplyWake::poke);
        QObject::connect(reply, &QNetworkReply::readyRead, &wake, &ReplyWake::poke);
        QObject::connect(reply, &QNetworkReply::finished, &wake, &ReplyWake::poke);
        while (reply && !hasStatus(*reply) && !reply->isFinished() && !timedOut &&
               !exchangeTimedOut) {
            wake.arm();
            co_await qCoro(&wake, &ReplyWake::woken);
        }
        if (!reply)
            throw replyGone();
        if (exchangeTimedOut) {
            reply->abort();
            throw Failure(kExchangeTimedOutText);
        }
        if (!hasStatus(*reply)) {
            if (!reply->isFinished()) {
                reply->abort();
                throw Failure(kTimedOutText);
            }
            throw Failure(reply->errorString().toStdString());
        }
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        std::optional<OutgoingRequest> next = redirectFrom(outgoing, *reply, status);
        if (!next)
            break;
        reply->abort();
        delete reply.data();
        if (++redirects > kMaxRedirects)
            throw Failure("Redirect limit exceeded.");
        outgoing = std::move(*next);
    }

    ReceivedResponse response;
    response.statusCode = status;
    response.reasonPhrase =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    response.headers = receivedHeaders(*reply);

    // Each piece of the body, or its end, must come within its own wait.
    timedOut = false;
    limit.start(limits.bodyPiece);
    for (;;) {
        if (!reply)
            throw replyGone();
        if (exchangeTimedOut) {
            reply->abort();
            throw Failure(kExchangeTimedOutText);
        }
        if (reply->bytesAvailable() > 0) {
            response.bodyBytes += reply->readAll();
            if (response.bodyBytes.size() > kMaxResponseBodyBytes) {
                reply->abort();
                throw Failure(kTooLargeText);
            }
            timedOut = false;
            limit.start(limits.bodyPiece);
            continue;
        }
        if (reply->isFinished())
            break;
        if (timedOut) {
            reply->abort();
            throw Failure(kTimedOutText);
        }
        wake.arm();
        co_await qCoro(&wake, &ReplyWake::woken);
    }
    limit.stop();
    if (!endsAsResponse(*reply, status))
        throw Failure(reply->errorString().toStdString());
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

QUrl _validatedHttpUri(std::string_view url)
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

HeaderMap _validatedHeaders(const HeaderMap &headers)
{
    HeaderMap validated;
    for (const auto &[rawName, value] : headers) {
        const std::string name = trimText(rawName);
        if (name.empty())
            continue;
        if (!isToken(name))
            throw Failure("Invalid header name: " + name);
        if (containsControlCharacter(value))
            throw Failure("Invalid header value for " + name);
        validated.set(name, value);
    }
    return validated;
}

QCoro::Task<ReceivedResponse> _performHttpRequest(ApiRequest request, HttpLimits limits)
{
    // Validation and encoding fail here, before a client exists or anything is sent.
    OutgoingRequest outgoing = buildRequest(request);
    co_return co_await exchange(std::move(outgoing), limits);
}

QCoro::Task<ReceivedResponse> _performHttpRequest(ApiRequest request)
{
    return _performHttpRequest(std::move(request), httpLimits());
}

std::string _bodyForPluginResponse(const ReceivedResponse &response)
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

ApiResponse _apiResponseForPlugins(const ReceivedResponse &response)
{
    return ApiResponse(response.statusCode, response.headers, _bodyForPluginResponse(response));
}

} // namespace ostrevan

#include "HttpLayer.moc"
