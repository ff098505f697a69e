#pragma once

#include <QCoroTask>

#include <optional>
#include <string>

namespace ostrevan {

class AppState;

// The user's OpenAI API key in the platform's secure storage (SecretStore), under one entry.
// Nothing here fails outward: a storage error becomes null or false, and its text is kept in
// lastError() for the caller's message. Where no secret service runs, the key typed in the
// builder lives only in memory (plugin data `openAiApiKey`, which is neither saved nor handed to
// plugin code) for as long as the program runs.
class OpenAiCredentialStore
{
public:
    static constexpr const char *entryName = "ostrevan.openai.apiKey";

    OpenAiCredentialStore() = delete;

    // The stored key, trimmed; null when there is none, it is blank or the storage failed.
    static QCoro::Task<std::optional<std::string>> readApiKey();
    // Whether the trimmed key was written; false for a blank key (lastError untouched) and when
    // the storage failed.
    static QCoro::Task<bool> saveApiKey(std::string key);
    // Whether the entry is gone; false when the storage failed.
    static QCoro::Task<bool> deleteApiKey();

    // The text of the error of the last failed storage operation; null after one that worked.
    static const std::optional<std::string> &lastError();
};

// The key for a call: the stored one when it is not blank, else the in-memory plugin data
// `openAiApiKey` as text, trimmed; possibly empty.
QCoro::Task<std::string> openAiApiKeyFromSecureStoreOrSession(AppState &appState);

} // namespace ostrevan
