#include "ai/OpenAiExchange.h"

#include "common/Text.h"
#include "http/HttpTransfer.h"

#include <QCoroSignal>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevan {
namespace {

constexpr qsizetype kMaxAnswerBytes = 5'242'880;
constexpr std::size_t kMaxAnswerHeaderNames = 1000;

bool hasControlCharacter(std::string_view value)
{
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

std::string rightTrimmed(std::string_view value)
{
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return std::string(value);
}

HeaderMap answerHeaders(const HeaderLines &lines)
{
    std::vector<HeaderMap::Entry> joined;
    std::unordered_map<std::string, std::size_t> indexOf;
    for (const auto &[name, value] : lines) {
        std::string lower = lowerAscii(name);
        const auto [at, added] = indexOf.try_emplace(lower, joined.size());
        if (!added) {
            joined[at->second].second += ',' + rightTrimmed(value);
            continue;
        }
        if (joined.size() == kMaxAnswerHeaderNames)
            throw Failure("The AI service answered with more than 1000 headers.");
        joined.emplace_back(std::move(lower), rightTrimmed(value));
    }
    HeaderMap headers;
    for (auto &[name, value] : joined)
        headers.set(name, std::move(value));
    return headers;
}

// Wakes the exchange once per wait; what happened is read from the transfer and the flags.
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

// A single-shot wait that marks its flag and wakes the exchange; a zero wait never runs out.
struct WaitTimer
{
    QTimer timer;
    bool ranOut = false;

    explicit WaitTimer(ExchangeWake &wake)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &wake, [this, &wake] {
            ranOut = true;
            wake.poke();
        });
    }
    void restart(std::chrono::milliseconds wait)
    {
        ranOut = false;
        if (wait.count() > 0)
            timer.start(wait);
        else
            timer.stop();
    }
};

} // namespace

QCoro::Task<OpenAiResponse> postToOpenAi(QUrl url, std::string authorization,
                                         std::string contentType, QByteArray body,
                                         OpenAiExchangeLimits limits)
{
    // A line break in the key would start a header line of its own.
    if (hasControlCharacter(authorization))
        throw Failure("The OpenAI API key contains characters that cannot be sent.");
    WireRequest request;
    request.method = "POST";
    request.url = url.toEncoded(QUrl::RemoveFragment);
    request.headers = {{"Content-Type", std::move(contentType)},
                       {"Authorization", std::move(authorization)},
                       {"Connection", "close"}};
    request.body = std::move(body);

    ExchangeWake wake;
    WaitTimer phase(wake);
    WaitTimer whole(wake);
    whole.restart(limits.whole);
    phase.restart(limits.head);
    auto transfer = std::make_unique<HttpTransfer>(std::move(request), kMaxAnswerBytes,
                                                   [&wake] { wake.poke(); });
    const auto timedOut = [&](OpenAiTimeout::Wait wait) {
        return OpenAiTimeout(wait, wait == OpenAiTimeout::Wait::Whole  ? "whole exchange"
                                   : wait == OpenAiTimeout::Wait::Head ? "response head"
                                                                       : "response body");
    };

    while (!transfer->headReceived() && !transfer->finished()) {
        if (whole.ranOut)
            throw timedOut(OpenAiTimeout::Wait::Whole);
        if (phase.ranOut)
            throw timedOut(OpenAiTimeout::Wait::Head);
        wake.arm();
        co_await qCoro(&wake, &ExchangeWake::woken);
    }
    if (!transfer->headReceived())
        throw Failure(transfer->error().empty()
                          ? "The AI service closed the connection without an answer."
                          : transfer->error());

    OpenAiResponse response;
    response.statusCode = transfer->statusCode();
    response.headers = answerHeaders(transfer->headers());

    phase.restart(limits.bodyPiece);
    qsizetype received = 0;
    for (;;) {
        if (transfer->bodyOverCap())
            throw Failure("The AI service answered with more than 5 MB.");
        if (transfer->body().size() > received) {
            received = transfer->body().size();
            phase.restart(limits.bodyPiece);
            continue;
        }
        if (transfer->finished())
            break;
        if (whole.ranOut)
            throw timedOut(OpenAiTimeout::Wait::Whole);
        if (phase.ranOut)
            throw timedOut(OpenAiTimeout::Wait::BodyPiece);
        wake.arm();
        co_await qCoro(&wake, &ExchangeWake::woken);
    }
    if (!transfer->error().empty())
        throw Failure(transfer->error());
    response.body = QString::fromUtf8(transfer->takeBody()).toStdString();
    co_return response;
}

} // namespace ostrevan

#include "OpenAiExchange.moc"
