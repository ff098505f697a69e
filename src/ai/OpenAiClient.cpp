#include "ai/OpenAiClient.h"

#include "ai/OpenAiFailures.h"
#include "ai/OpenAiServiceAddress.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Text.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QLocale>
#include <QTimer>

#include <algorithm>

namespace ostrevan {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const OpenAiService kProductionService;
const OpenAiService *installedService = nullptr;
constexpr milliseconds kLongestRetryWait = seconds(20);

// Whole seconds above 0 from a text of digits only; longer texts than any wait we honour are
// simply long.
std::optional<std::int64_t> positiveWholeSeconds(const std::string &text)
{
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::size_t first = text.find_first_not_of('0');
    if (first == std::string::npos)
        return std::nullopt;
    if (text.size() - first > 9)
        return std::int64_t(1'000'000'000);
    return std::stoll(text.substr(first));
}

// An HTTP date in any of its three forms (IMF-fixdate, the obsolete RFC 850 and asctime forms).
std::optional<QDateTime> httpDate(const std::string &text)
{
    const QString value = QString::fromStdString(text).simplified();
    const QLocale c = QLocale::c();
    for (const char *format : {"ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'",
                               "ddd MMM d HH:mm:ss yyyy"}) {
        QDateTime date = c.toDateTime(value, QString::fromLatin1(format));
        if (!date.isValid())
            continue;
        // Two-digit years of the obsolete form are of this century.
        if (date.date().year() < 1970)
            date = date.addYears(100);
        date.setTimeSpec(Qt::UTC);
        return date;
    }
    return std::nullopt;
}

} // namespace

std::string OpenAiService::address() const
{
    return trimmedText(baseUrl).empty() ? OpenAiServiceAddress::inForce() : baseUrl;
}

const OpenAiService &openAiService()
{
    return installedService ? *installedService : kProductionService;
}

void setOpenAiService(const OpenAiService *replacement)
{
    installedService = replacement;
}

QCoro::Task<OpenAiResponse> OpenAiClient::postOpenAiResponsesWithRetry(std::string apiKey,
                                                                       Json payload)
{
    co_return co_await postOpenAiResponsesWithRetry(std::move(apiKey), std::move(payload),
                                                    openAiService());
}

QCoro::Task<OpenAiResponse>
OpenAiClient::postOpenAiResponsesWithRetry(std::string apiKey, Json payload, OpenAiService service)
{
    const QUrl url = OpenAiServiceAddress::endpoint(service.address(), responsesPath);
    const QByteArray body = QByteArray::fromStdString(dumpJson(payload));
    OpenAiExchangeLimits limits;
    limits.whole = service.responsesAttempt;
    for (int attempt = 0;; ++attempt) {
        std::optional<OpenAiResponse> response;
        try {
            response =
                co_await postToOpenAi(url, "Bearer " + apiKey, "application/json", body, limits);
        } catch (const OpenAiTimeout &) {
            debugPrint("OPENAI RESPONSES TIMEOUT attempt=" + std::to_string(attempt));
            if (attempt + 1 >= maxAttempts)
                throw Failure(timeoutMessage);
        }
        if (response) {
            debugPrint("OPENAI RESPONSES attempt=" + std::to_string(attempt) +
                       " status=" + std::to_string(response->statusCode));
            if (response->statusCode != 429 || attempt + 1 >= maxAttempts ||
                OpenAiFailures::isOpenAiQuotaLimit(*response))
                co_return std::move(*response);
        }
        const milliseconds wait =
            response ? openAiRetryDelay(*response, attempt) : timeoutRetryDelay(attempt);
        debugPrint("OPENAI RESPONSES RETRY attempt=" + std::to_string(attempt + 1) +
                   " waitMs=" + std::to_string(wait.count()));
        co_await pauseFor(service, wait);
    }
}

milliseconds OpenAiClient::openAiRetryDelay(const OpenAiResponse &response, int attempt,
                                            std::int64_t nowMicros)
{
    const std::string *value = nullptr;
    for (const char *name :
         {"retry-after", "x-ratelimit-reset-requests", "x-ratelimit-reset-tokens"}) {
        if ((value = response.header(name)))
            break;
    }
    if (value) {
        const std::string text = trimmedText(*value);
        if (const auto wholeSeconds = positiveWholeSeconds(text))
            return std::min<milliseconds>(seconds(*wholeSeconds), kLongestRetryWait);
        if (const auto date = httpDate(text)) {
            const std::int64_t aheadMillis = date->toMSecsSinceEpoch() - nowMicros / 1000;
            if (aheadMillis >= 0)
                return std::min<milliseconds>(milliseconds(aheadMillis), kLongestRetryWait);
        }
    }
    return timeoutRetryDelay(attempt);
}

milliseconds OpenAiClient::openAiRetryDelay(const OpenAiResponse &response, int attempt)
{
    return openAiRetryDelay(response, attempt, clock().nowMicros());
}

milliseconds OpenAiClient::timeoutRetryDelay(int attempt)
{
    return attempt == 0 ? seconds(1) : seconds(3);
}

QCoro::Task<> OpenAiClient::pauseFor(const OpenAiService &service, milliseconds wait)
{
    if (service.pause) {
        co_await service.pause(wait);
        co_return;
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(wait);
    co_await timer;
}

} // namespace ostrevan
