#pragma once

#include "common/Json.h"

#include <QCoroTask>
#include <QFuture>

#include <memory>
#include <string>
#include <vector>

namespace ostrevan {

// The secure-storage operations, on the platform's secret service (the store in force,
// `secretStore()`). The service cannot enumerate its entries, so the keys written through these
// operations are kept in an index entry of our own in the same service; readAll and deleteAll
// reach exactly the indexed keys, never other entries of this program.
//
// The user's AI key ("ostrevan.openai.apiKey") never reaches plugins: a read treats it as
// absent and it is never indexed, so listings do not count it and deleteAll leaves it alone.
// Writing or deleting it by name works like any other entry. The index entry itself is
// reserved: plugins can neither read nor change it.
class PlatformSecureStorage
{
public:
    static constexpr const char *aiKeyEntry = "ostrevan.openai.apiKey";
    static constexpr const char *indexEntry = "ostrevan.platformBridge.secureKeys";
    // The index holds at most this many keys; a write of a further key fails.
    static constexpr std::size_t indexLimit = 1000;

    QCoro::Task<Json> read(Json action);
    QCoro::Task<Json> write(Json action);
    QCoro::Task<Json> remove(Json action);
    QCoro::Task<Json> readAll(Json action);
    QCoro::Task<Json> removeAll();

private:
    // The indexed keys, sorted; an absent index is empty.
    static QCoro::Task<std::vector<std::string>> indexedKeys();
    static QCoro::Task<> storeIndex(const std::vector<std::string> &keys);
    // Operations that change entries run one after another (each reads, changes and writes the
    // index), so two overlapping writes cannot drop each other's key. The turn ends when the
    // returned holder is destroyed.
    struct Turn;
    QCoro::Task<std::shared_ptr<Turn>> takeTurn();

    QFuture<void> lastChange;
};

} // namespace ostrevan
