#pragma once

#include "common/Json.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevan {

// The live UI target registry: target id -> UiTargetRecord, in the order in which the ids were
// first set (a replaced record keeps its place). One registry serves every renderer instance,
// the window's and those inside plugin dialogs (shared()), so it holds what the renderer that
// built last has drawn. Lookups are by index, so registering a large interface stays linear.
class UiTargetRegistry
{
public:
    // The process-wide registry of every renderer.
    static UiTargetRegistry &shared();

    void clear();
    std::size_t size() const { return records.size(); }
    bool contains(const std::string &id) const { return index.count(id) > 0; }
    // The record itself (not a copy), or nullptr.
    const Json *find(const std::string &id) const;
    Json *find(const std::string &id);
    // Sets the record under `id`; an id already present keeps its place.
    void set(const std::string &id, Json record);
    // Gives `id` its place (with a null record) when it has none yet.
    void reserve(const std::string &id);

    // The records in registry order; reserved places without a record are left out.
    std::vector<std::pair<std::string, Json>> const &entries() const { return records; }
    // The registry as one map, in registry order (reserved places left out).
    Json toJson() const;

private:
    std::vector<std::pair<std::string, Json>> records;
    std::unordered_map<std::string, std::size_t> index;
};

} // namespace ostrevan
