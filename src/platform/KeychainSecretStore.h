#pragma once

#include "platform/SecretStore.h"

#include <QString>

namespace ostrevan {

// Secure storage in the desktop's secret service (the keyring behind the Secret Service D-Bus
// API), reached through QtKeychain. Entries are kept under one service name per program. The
// library's insecure fallback (a plain settings file) is never enabled: where no secret service
// answers, every call is Unavailable and nothing is written anywhere.
class KeychainSecretStore final : public SecretStore
{
public:
    explicit KeychainSecretStore(QString serviceName = QStringLiteral("Ostrevan"));

    QCoro::Task<SecretResult> read(std::string key) override;
    QCoro::Task<SecretResult> write(std::string key, std::string value) override;
    QCoro::Task<SecretResult> remove(std::string key) override;

private:
    QString serviceName;
};

} // namespace ostrevan
