#include "ai/OpenAiCredentialStore.h"

#include "common/Json.h"
#include "common/Text.h"
#include "platform/SecretStore.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

namespace ostrevan {
namespace {

std::optional<std::string> &storedLastError()
{
    static std::optional<std::string> error;
    return error;
}

// Records the failure of a storage call; true when the call worked.
bool noteOutcome(const SecretResult &result)
{
    if (result.ok() || result.status == SecretResult::Status::NotFound)
        return true;
    storedLastError() = result.error.empty() ? "The secure storage failed." : result.error;
    return false;
}

} // namespace

QCoro::Task<std::optional<std::string>> OpenAiCredentialStore::readApiKey()
{
    storedLastError().reset();
    const SecretResult result = co_await secretStore().read(entryName);
    if (!noteOutcome(result) || !result.ok())
        co_return std::nullopt;
    std::string key = trimmedText(result.value);
    if (key.empty())
        co_return std::nullopt;
    co_return key;
}

QCoro::Task<bool> OpenAiCredentialStore::saveApiKey(std::string key)
{
    key = trimmedText(key);
    if (key.empty())
        co_return false;
    storedLastError().reset();
    const SecretResult result = co_await secretStore().write(entryName, key);
    co_return noteOutcome(result) && result.ok();
}

QCoro::Task<bool> OpenAiCredentialStore::deleteApiKey()
{
    storedLastError().reset();
    const SecretResult result = co_await secretStore().remove(entryName);
    co_return noteOutcome(result);
}

const std::optional<std::string> &OpenAiCredentialStore::lastError()
{
    return storedLastError();
}

QCoro::Task<std::string> openAiApiKeyFromSecureStoreOrSession(AppState &appState)
{
    if (const std::optional<std::string> stored = co_await OpenAiCredentialStore::readApiKey())
        co_return *stored;
    // Read after the wait: the builder may have put a key into memory meanwhile.
    const Json *inMemory = findMember(appState.pluginData, pluginDataKey::openAiApiKey);
    if (!inMemory || inMemory->is_null())
        co_return std::string();
    co_return trimmedText(inMemory->is_string() ? inMemory->get<std::string>()
                                                : dumpJson(*inMemory));
}

} // namespace ostrevan
