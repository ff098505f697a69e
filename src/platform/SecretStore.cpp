#include "platform/SecretStore.h"

namespace ostrevan {

namespace {

class UnavailableSecretStore final : public SecretStore
{
public:
    QCoro::Task<SecretResult> read(std::string) override { co_return unavailable(); }
    QCoro::Task<SecretResult> write(std::string, std::string) override { co_return unavailable(); }
    QCoro::Task<SecretResult> remove(std::string) override { co_return unavailable(); }

private:
    static SecretResult unavailable()
    {
        return {SecretResult::Status::Unavailable, {}, "No secure storage is installed."};
    }
};

SecretStore *installedStore = nullptr;

} // namespace

SecretStore &secretStore()
{
    static UnavailableSecretStore none;
    return installedStore ? *installedStore : none;
}

void setSecretStore(SecretStore *store)
{
    installedStore = store;
}

} // namespace ostrevan
