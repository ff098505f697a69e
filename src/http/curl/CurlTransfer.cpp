// The HTTP client's module: transfers on libcurl's multi interface, driven from the Qt event
// loop. The program loads it with its first request (HttpTransfer.cpp).

#include "common/Text.h"
#include "http/HttpTransferEngine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <system_error>
#include <unordered_set>

namespace ostrevan {

class CurlEventLoop;

struct CurlTransfer final : HttpTransferEngine
{
    ~CurlTransfer() override;

    WireRequest request;
    qsizetype bodyCap = 0;
    std::function<void()> activity;
    QPointer<CurlEventLoop> loop;

    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Something changed inside libcurl's callbacks; the loop calls `activity` once it returns.
    bool touched = false;

    void finish(CURLcode result);
};

namespace {

// The sockets libcurl asks us to watch, each with a notifier for reading and one for writing.
class SocketWatch final : public QObject
{
public:
    SocketWatch(curl_socket_t socket, QObject *parent) : QObject(parent), socket(socket) {}

    template <typename Act> void watch(bool read, bool write, Act act)
    {
        enable(reader, QSocketNotifier::Read, read, [act] { act(CURL_CSELECT_IN); });
        enable(writer, QSocketNotifier::Write, write, [act] { act(CURL_CSELECT_OUT); });
    }

    // libcurl is done with the socket (it may already be closed and its number reused): the
    // notifiers stop now and go once the event loop is back, never inside their own signal.
    void release()
    {
        if (reader)
            reader->setEnabled(false);
        if (writer)
            writer->setEnabled(false);
        deleteLater();
    }

private:
    template <typename Activated>
    void enable(QSocketNotifier *&notifier, QSocketNotifier::Type type, bool on,
                Activated activated)
    {
        if (!notifier) {
            if (!on)
                return;
            notifier = new QSocketNotifier(socket, type, this);
            QObject::connect(notifier, &QSocketNotifier::activated, this, activated);
        }
        notifier->setEnabled(on);
    }

    curl_socket_t socket;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
};

} // namespace

// libcurl's multi interface on the Qt event loop: notifiers for the sockets libcurl watches and
// one single-shot timer for its own time-outs wake it. Lives as long as the application.
class CurlEventLoop final : public QObject
{
public:
    static CurlEventLoop *instance()
    {
        static QPointer<CurlEventLoop> loop;
        if (!loop && QCoreApplication::instance())
            loop = new CurlEventLoop(QCoreApplication::instance());
        return loop;
    }

    ~CurlEventLoop() override
    {
        // Requests still under way when the application goes fail and are told so, instead of
        // waiting for ever; nothing new starts meanwhile.
        closing = true;
        for (CurlTransfer *transfer : transfers) {
            curl_multi_remove_handle(multi, transfer->easy);
            transfer->error = "The request was cancelled.";
            transfer->done = true;
            touch(*transfer);
        }
        deliver();
        transfers.clear();
        curl_multi_cleanup(multi);
    }

    bool add(CurlTransfer &transfer)
    {
        if (closing || curl_multi_add_handle(multi, transfer.easy) != CURLM_OK)
            return false;
        transfers.insert(&transfer);
        return true;
    }

    void remove(CurlTransfer &transfer)
    {
        if (transfers.erase(&transfer))
            curl_multi_remove_handle(multi, transfer.easy);
    }

    void touch(CurlTransfer &transfer)
    {
        if (!std::exchange(transfer.touched, true))
            touchedTransfers.push_back(&transfer);
    }

private:
    explicit CurlEventLoop(QObject *parent) : QObject(parent)
    {
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        (void)initialised;
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &CurlEventLoop::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &CurlEventLoop::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    static int onSocket(CURL *, curl_socket_t socket, int what, void *loopPointer,
                        void *watchPointer)
    {
        auto *loop = static_cast<CurlEventLoop *>(loopPointer);
        auto *watch = static_cast<SocketWatch *>(watchPointer);
        if (what == CURL_POLL_REMOVE) {
            if (watch)
                watch->release();
            return 0;
        }
        if (!watch) {
            watch = new SocketWatch(socket, loop);
            curl_multi_assign(loop->multi, socket, watch);
        }
        watch->watch(what & CURL_POLL_IN, what & CURL_POLL_OUT,
                     [loop, socket](int events) { loop->act(socket, events); });
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *loopPointer)
    {
        auto *loop = static_cast<CurlEventLoop *>(loopPointer);
        if (timeoutMs < 0)
            loop->timer.stop();
        else
            loop->timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

    void act(curl_socket_t socket, int events)
    {
        int running = 0;
        curl_multi_socket_action(multi, socket, events, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CurlTransfer *transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (transfer && transfers.contains(transfer)) {
                transfer->finish(message->data.result);
                touch(*transfer);
            }
        }
        deliver();
    }

    // Outside libcurl now. A transfer told here may end (and destroy itself or start another),
    // so each one is looked up again before it is told.
    void deliver()
    {
        const std::vector<CurlTransfer *> pending = std::exchange(touchedTransfers, {});
        for (CurlTransfer *transfer : pending) {
            if (transfers.contains(transfer) && std::exchange(transfer->touched, false))
                transfer->activity();
        }
    }

    CURLM *multi = nullptr;
    bool closing = false;
    QTimer timer;
    std::unordered_set<CurlTransfer *> transfers;
    std::vector<CurlTransfer *> touchedTransfers;
};

namespace {

std::string_view withoutLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

size_t onHeaderLine(char *data, size_t size, size_t count, void *statePointer)
{
    auto &state = *static_cast<CurlTransfer *>(statePointer);
    const std::size_t length = size * count;
    // Trailers after a chunked body are not part of the head.
    if (state.headDone)
        return length;
    const std::string_view line = withoutLineEnd(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        // A new response (after a 1xx one): "HTTP/1.1 404 Not Found", the reason kept as sent.
        state.headers.clear();
        state.reason.clear();
        state.status = 0;
        const std::size_t space = line.find(' ');
        std::size_t at = space == std::string_view::npos ? line.size() : space + 1;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9')
            state.status = state.status * 10 + (line[at++] - '0');
        if (at < line.size() && line[at] == ' ')
            state.reason = std::string(line.substr(at + 1));
    } else if (line.empty()) {
        if (state.status >= 200) {
            state.headDone = true;
            if (state.loop)
                state.loop->touch(state);
        }
    } else if ((line.front() == ' ' || line.front() == '\t') && !state.headers.empty()) {
        // An obsolete folded line continues the previous value.
        const std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string_view::npos) {
            std::string &value = state.headers.back().second;
            value += ' ';
            value.append(line.substr(start));
        }
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        state.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return length;
}

size_t onBodyPiece(char *data, size_t size, size_t count, void *statePointer)
{
    auto &state = *static_cast<CurlTransfer *>(statePointer);
    const std::size_t length = size * count;
    if (state.body.size() + qsizetype(length) > state.bodyCap) {
        state.overCap = true;
        if (state.loop)
            state.loop->touch(state);
        return 0; // anything but `length` stops the transfer
    }
    state.body.append(data, qsizetype(length));
    if (state.loop)
        state.loop->touch(state);
    return length;
}

bool hasHeader(const HeaderLines &headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [name](const auto &entry) {
        return equalsIgnoringAsciiCase(entry.first, name);
    });
}

curl_slist *headerListOf(const WireRequest &request)
{
    curl_slist *list = nullptr;
    const auto append = [&list](const std::string &line) {
        list = curl_slist_append(list, line.c_str());
    };
    for (const auto &[name, value] : request.headers) {
        // "Name:" alone would remove the header; "Name;" sends it with an empty value.
        const bool blank = value.find_first_not_of(" \t") == std::string::npos;
        append(blank ? name + ";" : name + ": " + value);
    }
    // GET and HEAD carry an explicit Content-Length of 0 like every other request.
    if (request.method == "GET" || request.method == "HEAD")
        append("Content-Length: 0");
    // The body goes at once, without waiting for a 100 Continue.
    if (!hasHeader(request.headers, "Expect"))
        append("Expect:");
    return list;
}

} // namespace

void CurlTransfer::finish(CURLcode result)
{
    done = true;
    if (result == CURLE_OK) {
        if (!headDone)
            error = "Connection closed";
        return;
    }
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    const std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    switch (result) {
    case CURLE_COULDNT_CONNECT:
        error = osError ? std::system_category().message(int(osError)) : detail;
        break;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        error = "Connection closed";
        break;
    case CURLE_BAD_CONTENT_ENCODING:
        error = "Decompression failed: " + detail;
        break;
    case CURLE_OUT_OF_MEMORY:
        // libcurl refuses a head line over 100 KB as if memory had run out.
        error = headDone ? detail : std::string("Response headers are too large.");
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        // A header line that does not parse, a nul byte, a bad Content-Length.
        error = headDone ? detail : std::string("Response head is malformed.");
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The status line: an HTTP version libcurl does not speak (or none at all), a status code
        // that is not three digits.
        error = headDone ? detail : std::string("Response status line is malformed.");
        break;
    default:
        error = detail;
        break;
    }
}

CurlTransfer *startTransfer(WireRequest request, qsizetype bodyCap, std::function<void()> activity)
{
    auto *transfer = new CurlTransfer;
    CurlTransfer &s = *transfer;
    s.request = std::move(request);
    s.bodyCap = bodyCap;
    s.activity = std::move(activity);
    s.loop = CurlEventLoop::instance();
    s.easy = curl_easy_init();
    if (!s.loop || !s.easy) {
        s.done = true;
        s.error = "The HTTP client could not be started.";
        return transfer;
    }
    CURL *easy = s.easy;
    const WireRequest &r = s.request;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &s);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, r.url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // The path goes as the URL was parsed; redirects are the HTTP layer's to check and follow.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A connection of its own, closed at the end, and no TLS session kept for later.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // No proxy from the environment: requests go where their URL says.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
    // Compressed bodies are welcome unless the user asked for encodings of their own, which
    // then arrive as sent.
    if (!hasHeader(r.headers, "Accept-Encoding"))
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBodyPiece);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
    s.headerList = headerListOf(r);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.headerList);

    if (r.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.constData());
        if (r.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.constData());
    }
    if (!s.loop->add(s)) {
        s.done = true;
        s.error = "The HTTP client could not be started.";
    }
    return transfer;
}

CurlTransfer::~CurlTransfer()
{
    if (loop)
        loop->remove(*this);
    if (easy)
        curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
}

} // namespace ostrevan

// The module's entry: the program loads it with its first request.
extern "C" Q_DECL_EXPORT ostrevan::HttpTransferEngine *ostrevanStartHttpTransfer(
    ostrevan::WireRequest *request, qsizetype bodyCap, std::function<void()> *activity)
{
    return ostrevan::startTransfer(std::move(*request), bodyCap, std::move(*activity));
}
