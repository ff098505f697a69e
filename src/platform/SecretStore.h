#pragma once

#include <QCoroTask>

#include <memory>
#include <string>

namespace ostrevan {

// What one secure-storage call came to. `Unavailable` means no secret service answered (none
// runs, or it refused us): callers fall back to what they keep in memory and say so; it is
// never a reason to write the secret anywhere else.
struct SecretResult
{
    enum class Status { Ok, NotFound, Unavailable, Failed };
    Status status = Status::Failed;
    // The stored text of a successful read; empty otherwise.
    std::string value;
    // Why it did not work, in the secret service's words; empty on success.
    std::string error;

    bool ok() const { return status == Status::Ok; }
};

// The platform's secure credential storage, by key, for this program's own entries. The real
// backend keeps them in the desktop's secret service and never falls back to a plain file;
// tests use an in-memory one. Calls complete on the UI thread and never throw.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    virtual QCoro::Task<SecretResult> read(std::string key) = 0;
    virtual QCoro::Task<SecretResult> write(std::string key, std::string value) = 0;
    // Removing an entry that does not exist succeeds.
    virtual QCoro::Task<SecretResult> remove(std::string key) = 0;
};

// The store in force. Until the program or a test installs one, every call answers
// Unavailable.
SecretStore &secretStore();
// Installs `store` (nullptr removes it). The caller keeps ownership.
void setSecretStore(SecretStore *store);

} // namespace ostrevan
