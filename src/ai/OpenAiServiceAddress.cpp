#include "ai/OpenAiServiceAddress.h"
#include "ai/AddressSetting.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "workspace/PreferencesStore.h"

#include <QHostAddress>

namespace ostrevan {
namespace {

std::optional<Json> &storedAddressPreference()
{
    static std::optional<Json> stored;
    return stored;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

std::string OpenAiServiceAddress::resolve(const std::optional<Json> &storedPreference)
{
    return resolveAddressSetting(environmentVariable, storedPreference, defaultAddress);
}

std::string OpenAiServiceAddress::inForce()
{
    return resolve(storedAddressPreference());
}

QCoro::Task<> OpenAiServiceAddress::load(PreferencesStore *preferences)
{
    std::optional<Json> stored;
    if (preferences) {
        try {
            stored = co_await preferences->read(preferenceKey);
        } catch (const std::exception &error) {
            debugPrint("OPENAI ADDRESS preference unreadable error=" + failureText(error));
        }
    }
    storedAddressPreference() = std::move(stored);
}

void OpenAiServiceAddress::setStoredPreference(std::optional<Json> storedPreference)
{
    storedAddressPreference() = std::move(storedPreference);
}

QUrl OpenAiServiceAddress::endpoint(std::string_view address, std::string_view path)
{
    QString base = QString::fromUtf8(address.data(), qsizetype(address.size())).trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QString::fromUtf8(path.data(), qsizetype(path.size())), QUrl::StrictMode);
    // Checked first, so that no message below repeats a password written into the address.
    if (!url.userInfo().isEmpty())
        throw Failure("The AI service address must not carry user information.");
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw Failure("The AI service address is not an absolute http(s) URL: " +
                      base.toStdString());
    // The key goes with every call: in the clear only to this computer.
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw Failure("The AI service address must use https (plain http only to this computer): " +
                      base.toStdString());
    return url;
}

} // namespace ostrevan
