#include "devices/PlatformNetwork.h"

#include "common/Clock.h"
#include "common/Text.h"
#include "devices/DeviceValues.h"
#include "devices/PlatformResult.h"
#include "http/HttpTransfer.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QPromise>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace ostrevan {
namespace {

using namespace deviceValues;

constexpr int maxRedirects = 5;
constexpr qsizetype bufferCap = 8 << 20;

// One wake-up of a waiting coroutine: whatever happened is read from the state once it runs,
// so a poke while nobody waits is never needed later.
class Wake
{
public:
    QFuture<void> next()
    {
        promise = std::make_shared<QPromise<void>>();
        promise->start();
        return promise->future();
    }
    void poke()
    {
        if (std::shared_ptr<QPromise<void>> waiting = std::move(promise))
            waiting->finish();
    }

private:
    std::shared_ptr<QPromise<void>> promise;
};

Json addressMap(const QHostAddress &address, const QString &host)
{
    Json map = Json::object();
    map["address"] = address.toString().toStdString();
    map["host"] = (host.isEmpty() ? address.toString() : host).toStdString();
    map["type"] = address.protocol() == QAbstractSocket::IPv6Protocol ? "IPv6" : "IPv4";
    return map;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string *headerValue(const HeaderLines &headers, std::string_view name)
{
    for (const auto &[key, value] : headers) {
        if (equalsIgnoringAsciiCase(key, name))
            return &value;
    }
    return nullptr;
}

QUrl validProbeUrl(const std::string &text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (text.empty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw PlatformOperationError("A valid absolute URL is required.");
    return url;
}

} // namespace

PlatformNetwork::PlatformNetwork() : limits() {}

PlatformNetwork::PlatformNetwork(Limits limits) : limits(limits) {}

QCoro::Task<Json> PlatformNetwork::httpProbe(Json action) const
{
    QUrl url = validProbeUrl(trimmedText(textField(action, "url")));
    const Json &given = field(action, "httpMethod").is_null() ? field(action, "methodName")
                                                              : field(action, "httpMethod");
    const std::string method =
        lowerAscii(textValue(given)) == "get" ? std::string("GET") : std::string("HEAD");
    const std::string requested = url.toString(QUrl::FullyEncoded).toStdString();

    // Declared before the transfer and the timer, which call it.
    Wake wake;
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit, [&] {
        timedOut = true;
        wake.poke();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    limit.start(limits.httpProbe);
    std::unique_ptr<HttpTransfer> transfer;
    std::int64_t bodyBytes = 0;
    for (int redirects = 0;; ++redirects) {
        const QString scheme = url.scheme().toLower();
        if (scheme != u"http" && scheme != u"https")
            throw Failure("The probe can only reach http and https addresses, not " +
                          url.toString().toStdString());
        WireRequest request;
        request.method = QByteArray::fromStdString(method);
        request.url = url.toEncoded(QUrl::RemoveFragment);
        // Only the count is kept: what arrived is dropped at every wake, so the buffer holds at
        // most what comes in between two of them.
        transfer =
            std::make_unique<HttpTransfer>(std::move(request), bufferCap, [&] { wake.poke(); });
        while (!transfer->headReceived() && !transfer->finished() && !timedOut)
            co_await wake.next();
        if (timedOut)
            throw Failure("The HTTP probe timed out after " +
                          std::to_string(limits.httpProbe.count() / 1000) + " seconds.");
        if (!transfer->headReceived())
            throw Failure(transfer->error());
        const std::string *location = headerValue(transfer->headers(), "Location");
        if (!isRedirect(transfer->statusCode()) || !location || trimmedText(*location).empty())
            break;
        if (redirects == maxRedirects)
            throw Failure("The HTTP probe followed " + std::to_string(maxRedirects) +
                          " redirects; the next one was not followed.");
        url =
            url.resolved(QUrl(QString::fromStdString(trimmedText(*location)), QUrl::TolerantMode));
        if (!url.isValid() || url.host().isEmpty())
            throw Failure("The HTTP probe was redirected to an invalid address.");
        transfer.reset();
    }
    for (;;) {
        bodyBytes += transfer->takeBody().size();
        if (transfer->bodyOverCap())
            throw Failure("The HTTP probe's body arrived faster than it could be counted.");
        if (transfer->finished())
            break;
        if (timedOut)
            throw Failure("The HTTP probe timed out after " +
                          std::to_string(limits.httpProbe.count() / 1000) + " seconds.");
        co_await wake.next();
    }
    bodyBytes += transfer->takeBody().size();
    if (!transfer->error().empty())
        throw Failure(transfer->error());
    const std::int64_t milliseconds = elapsed.elapsed();
    limit.stop();

    Json headers = Json::object();
    for (const auto &[name, value] : transfer->headers()) {
        const std::string key = lowerAscii(name);
        auto existing = headers.find(key);
        if (existing == headers.end())
            headers[key] = value;
        else
            *existing = existing->get<std::string>() + "," + value;
    }
    Json data = Json::object();
    data["url"] = requested;
    data["method"] = method;
    data["statusCode"] = transfer->statusCode();
    data["headers"] = std::move(headers);
    data["elapsedMilliseconds"] = milliseconds;
    if (method == "GET")
        data["bodyBytes"] = bodyBytes;
    co_return data;
}

QCoro::Task<Json> PlatformNetwork::dnsLookup(Json action) const
{
    const std::string host = trimmedText(textField(action, "host"));
    if (host.empty())
        throw PlatformOperationError("host is required.");
    Json data = Json::object();
    data["host"] = host;
    // An address given as text is itself: no lookup, and no reverse lookup of its name.
    if (const QHostAddress literal(QString::fromStdString(host)); !literal.isNull()) {
        data["addresses"] = Json::array({addressMap(literal, literal.toString())});
        co_return data;
    }
    auto promise = std::make_shared<QPromise<QHostInfo>>();
    promise->start();
    QFuture<QHostInfo> answer = promise->future();
    QTimer limit;
    limit.setSingleShot(true);
    const int lookup = QHostInfo::lookupHost(QString::fromStdString(host), &limit,
                                             [promise](const QHostInfo &info) {
                                                 if (promise->future().isFinished())
                                                     return;
                                                 promise->addResult(info);
                                                 promise->finish();
                                             });
    QObject::connect(&limit, &QTimer::timeout, &limit, [promise] {
        if (!promise->future().isFinished())
            promise->finish();
    });
    limit.start(limits.dnsLookup);
    co_await answer;
    if (answer.resultCount() == 0) {
        QHostInfo::abortHostLookup(lookup);
        throw Failure("The lookup of " + host + " timed out after " +
                      std::to_string(limits.dnsLookup.count() / 1000) + " seconds.");
    }
    const QHostInfo info = answer.result();
    if (info.error() != QHostInfo::NoError)
        throw Failure("The lookup of " + host + " failed: " + info.errorString().toStdString());
    Json addresses = Json::array();
    for (const QHostAddress &address : info.addresses())
        addresses.push_back(addressMap(address, info.hostName()));
    data["addresses"] = std::move(addresses);
    co_return data;
}

Json PlatformNetwork::networkInterfaces() const
{
    Json interfaces = Json::array();
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        Json addresses = Json::array();
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.isLoopback() || address.isLinkLocal())
                continue;
            Json map = addressMap(address, address.toString());
            map["isLoopback"] = false;
            map["isLinkLocal"] = false;
            map["isMulticast"] = address.isMulticast();
            addresses.push_back(std::move(map));
        }
        if (addresses.empty())
            continue;
        Json item = Json::object();
        item["name"] = interface.name().toStdString();
        item["index"] = interface.index();
        item["addresses"] = std::move(addresses);
        interfaces.push_back(std::move(item));
    }
    Json data = Json::object();
    data["note"] = "Wi-Fi SSID/router details are OS-permission-specific; this returns "
                   "cross-platform network interfaces and IP addresses.";
    data["interfaces"] = std::move(interfaces);
    return data;
}

} // namespace ostrevan
