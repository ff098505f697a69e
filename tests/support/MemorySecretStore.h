#pragma once

#include "platform/SecretStore.h"

#include <map>
#include <string>
#include <vector>

namespace ostrevan {

// Secure storage in memory: entries by key, a switch that makes the service "go away", and a
// log of the calls ("read <key>", "write <key>", "remove <key>" — never the values). Installs
// itself while alive.
class MemorySecretStore : public SecretStore
{
public:
    MemorySecretStore() { setSecretStore(this); }
    ~MemorySecretStore() override { setSecretStore(nullptr); }

    std::map<std::string, std::string> entries;
    bool available = true;
    std::vector<std::string> calls;

    QCoro::Task<SecretResult> read(std::string key) override
    {
        calls.push_back("read " + key);
        if (!available)
            co_return unavailable();
        const auto found = entries.find(key);
        if (found == entries.end())
            co_return SecretResult{SecretResult::Status::NotFound, {}, "The entry does not exist."};
        co_return SecretResult{SecretResult::Status::Ok, found->second, {}};
    }

    QCoro::Task<SecretResult> write(std::string key, std::string value) override
    {
        calls.push_back("write " + key);
        if (!available)
            co_return unavailable();
        entries[key] = std::move(value);
        co_return SecretResult{SecretResult::Status::Ok, {}, {}};
    }

    QCoro::Task<SecretResult> remove(std::string key) override
    {
        calls.push_back("remove " + key);
        if (!available)
            co_return unavailable();
        entries.erase(key);
        co_return SecretResult{SecretResult::Status::Ok, {}, {}};
    }

private:
    static SecretResult unavailable()
    {
        return {SecretResult::Status::Unavailable, {}, "The secret service is not running."};
    }
};

} // namespace ostrevan
