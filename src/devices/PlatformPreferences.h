#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <memory>

namespace ostrevan {

class PreferencesStore;

// The preference operations, on the very store that holds the system's own preferences: a
// plugin sees, changes and deletes those keys too. Values keep their JSON kind.
class PlatformPreferences
{
public:
    // With no store every operation fails.
    explicit PlatformPreferences(std::shared_ptr<PreferencesStore> store);

    QCoro::Task<Json> keys() const;
    QCoro::Task<Json> read(Json action) const;
    QCoro::Task<Json> write(Json action) const;
    QCoro::Task<Json> remove(Json action) const;

    // How a written value is stored: booleans, integers and real numbers as they are, a list as
    // a list of texts, null as the empty text, anything else as its text form.
    static Json storedValue(const Json &value);
    // The kind of the given value: "bool", "int", "double", "String", "Null", "List" or "Map".
    static std::string valueType(const Json &value);

private:
    std::shared_ptr<PreferencesStore> requiredStore() const;

    std::shared_ptr<PreferencesStore> store;
};

} // namespace ostrevan
