#include "devices/PlatformSecureStorage.h"

#include "common/Text.h"
#include "devices/DeviceValues.h"
#include "devices/PlatformResult.h"
#include "platform/SecretStore.h"

#include <QCoroFuture>
#include <QPromise>

#include <algorithm>

namespace ostrevan {
namespace {

using namespace deviceValues;

std::string requiredKey(const Json &action)
{
    std::string key = trimmedText(textField(action, "key"));
    if (key.empty())
        throw PlatformOperationError("key is required.");
    return key;
}

bool isHidden(const std::string &key)
{
    return key == PlatformSecureStorage::aiKeyEntry || key == PlatformSecureStorage::indexEntry;
}

void refuseIndexEntry(const std::string &key)
{
    if (key == PlatformSecureStorage::indexEntry)
        throw PlatformOperationError("The key \"" + key +
                                     "\" is reserved for the list of secure keys.");
}

[[noreturn]] void throwStoreFailure(const SecretResult &result)
{
    throw Failure(result.error.empty() ? std::string("The secure storage did not answer.")
                                       : result.error);
}

} // namespace

struct PlatformSecureStorage::Turn
{
    std::shared_ptr<QPromise<void>> done;
    ~Turn() { done->finish(); }
};

QCoro::Task<std::shared_ptr<PlatformSecureStorage::Turn>> PlatformSecureStorage::takeTurn()
{
    QFuture<void> previous = lastChange;
    auto turn = std::make_shared<Turn>();
    turn->done = std::make_shared<QPromise<void>>();
    turn->done->start();
    lastChange = turn->done->future();
    co_await previous;
    co_return turn;
}

QCoro::Task<std::vector<std::string>> PlatformSecureStorage::indexedKeys()
{
    const SecretResult stored = co_await secretStore().read(indexEntry);
    std::vector<std::string> keys;
    if (stored.status == SecretResult::Status::NotFound)
        co_return keys;
    if (!stored.ok())
        throwStoreFailure(stored);
    // A damaged index counts as empty: nothing outside it is ever touched.
    const std::optional<Json> list = tryParseJson(stored.value, 2);
    if (list && list->is_array()) {
        for (const Json &item : *list) {
            if (item.is_string() && !isHidden(item.get<std::string>()) && keys.size() < indexLimit)
                keys.push_back(item.get<std::string>());
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    co_return keys;
}

QCoro::Task<> PlatformSecureStorage::storeIndex(const std::vector<std::string> &keys)
{
    const SecretResult stored = co_await secretStore().write(indexEntry, dumpJson(Json(keys)));
    if (!stored.ok())
        throwStoreFailure(stored);
}

QCoro::Task<Json> PlatformSecureStorage::read(Json action)
{
    const std::string key = requiredKey(action);
    Json data = Json::object();
    data["key"] = key;
    data["value"] = nullptr;
    data["exists"] = false;
    if (isHidden(key))
        co_return data;
    const SecretResult stored = co_await secretStore().read(key);
    if (stored.status == SecretResult::Status::NotFound)
        co_return data;
    if (!stored.ok())
        throwStoreFailure(stored);
    data["value"] = stored.value;
    data["exists"] = true;
    co_return data;
}

QCoro::Task<Json> PlatformSecureStorage::write(Json action)
{
    const std::string key = requiredKey(action);
    refuseIndexEntry(key);
    const std::string value = textField(action, "value");
    const std::shared_ptr<Turn> turn = co_await takeTurn();
    std::vector<std::string> keys;
    const bool indexed = key != aiKeyEntry;
    if (indexed) {
        keys = co_await indexedKeys();
        if (!std::binary_search(keys.begin(), keys.end(), key) && keys.size() >= indexLimit)
            throw Failure("The secure storage already holds " + std::to_string(indexLimit) +
                          " keys; delete some before adding another.");
    }
    const SecretResult stored = co_await secretStore().write(key, value);
    if (!stored.ok())
        throwStoreFailure(stored);
    if (indexed && !std::binary_search(keys.begin(), keys.end(), key)) {
        keys.insert(std::upper_bound(keys.begin(), keys.end(), key), key);
        co_await storeIndex(keys);
    }
    Json data = Json::object();
    data["key"] = key;
    data["written"] = true;
    data["valueLength"] = utf16Length(value);
    co_return data;
}

QCoro::Task<Json> PlatformSecureStorage::remove(Json action)
{
    const std::string key = requiredKey(action);
    refuseIndexEntry(key);
    const std::shared_ptr<Turn> turn = co_await takeTurn();
    const SecretResult removed = co_await secretStore().remove(key);
    if (!removed.ok() && removed.status != SecretResult::Status::NotFound)
        throwStoreFailure(removed);
    if (key != aiKeyEntry) {
        std::vector<std::string> keys = co_await indexedKeys();
        const auto found = std::lower_bound(keys.begin(), keys.end(), key);
        if (found != keys.end() && *found == key) {
            keys.erase(found);
            co_await storeIndex(keys);
        }
    }
    Json data = Json::object();
    data["key"] = key;
    data["deleted"] = true;
    co_return data;
}

QCoro::Task<Json> PlatformSecureStorage::readAll(Json action)
{
    const bool includeValues = flagField(action, "includeValues");
    const std::vector<std::string> indexed = co_await indexedKeys();
    // Keys removed behind our back (another program, the user's keyring tool) are not listed.
    std::vector<std::string> keys;
    Json values = Json::object();
    for (const std::string &key : indexed) {
        const SecretResult stored = co_await secretStore().read(key);
        if (stored.status == SecretResult::Status::NotFound)
            continue;
        if (!stored.ok())
            throwStoreFailure(stored);
        keys.push_back(key);
        if (includeValues)
            values[key] = stored.value;
    }
    Json data = Json::object();
    data["count"] = keys.size();
    data["keys"] = keys;
    if (includeValues)
        data["values"] = std::move(values);
    co_return data;
}

QCoro::Task<Json> PlatformSecureStorage::removeAll()
{
    const std::shared_ptr<Turn> turn = co_await takeTurn();
    std::vector<std::string> keys = co_await indexedKeys();
    // A failure part-way leaves the index whole: the keys already removed read as absent and
    // are no longer listed.
    while (!keys.empty()) {
        const SecretResult removed = co_await secretStore().remove(keys.back());
        if (!removed.ok() && removed.status != SecretResult::Status::NotFound)
            throwStoreFailure(removed);
        keys.pop_back();
    }
    const SecretResult cleared = co_await secretStore().remove(indexEntry);
    if (!cleared.ok() && cleared.status != SecretResult::Status::NotFound)
        throwStoreFailure(cleared);
    Json data = Json::object();
    data["deletedAll"] = true;
    co_return data;
}

} // namespace ostrevan
