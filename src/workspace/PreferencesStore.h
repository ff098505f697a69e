#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

// The preferences of the whole system: named JSON values that keep their JSON types (a number
// stays a number, a text stays a text). Operations are asynchronous so that a store may wait on
// its platform; every one runs on the UI thread.
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;

    // The stored value, or nullopt when the key is absent. Fails when the store cannot be read.
    virtual QCoro::Task<std::optional<Json>> read(std::string key) = 0;
    // Completes when the value has reached storage; fails when it could not be stored.
    virtual QCoro::Task<> write(std::string key, Json value) = 0;
    // Writes several entries, in order, as one change of the storage where the store can (then
    // either all of them are stored or none); a key given twice takes its last value. This
    // default writes them one after another.
    virtual QCoro::Task<> writeAll(std::vector<std::pair<std::string, Json>> entries);
    // Removing an absent key is no failure.
    virtual QCoro::Task<> remove(std::string key) = 0;
    // Every stored key, as reads see them, in no particular order. Fails when the store cannot
    // be read or cannot list its keys (this default).
    virtual QCoro::Task<std::vector<std::string>> keys();
};

} // namespace ostrevan
