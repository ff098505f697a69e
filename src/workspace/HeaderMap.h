/*
 * Keeps headers in a flat vector searched from the front, where set is the only way in, even for
 * the constructor, so no name occurs twice and the first match settles a lookup.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

// Header name to value, in insertion order. Names compare exactly; setting an existing name
// keeps its place and takes the new value.
class HeaderMap
{
public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    HeaderMap() = default;
    HeaderMap(std::initializer_list<Entry> entries)
    {
        // Here the parameter hides the member, which set fills. A repeated name merges: A=1, B=2,
        // A=3 gives A=3, B=2.
        for (const auto &[name, value] : entries)
            set(name, value);
    }

    void set(const std::string &name, std::string value)
    {
        for (auto &entry : entries) {
            if (entry.first == name) {
                entry.second = std::move(value);
                return;
            }
        }
        entries.emplace_back(name, std::move(value));
    }
    // Whether the name was present.
    bool erase(const std::string &name)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->first == name) {
                // Invalidates the iterator, so the loop must end here.
                entries.erase(it);
                return true;
            }
        }
        return false;
    }
    // Null when absent. The pointer goes into the vector: adding or erasing an entry may leave it
    // dangling.
    const std::string *find(const std::string &name) const
    {
        for (const auto &entry : entries) {
            if (entry.first == name)
                return &entry.second;
        }
        return nullptr;
    }
    bool contains(const std::string &name) const { return find(name) != nullptr; }

    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    // Order counts: A, B differs from B, A.
    bool operator==(const HeaderMap &) const = default;

private:
    std::vector<Entry> entries;
};

} // namespace ostrevan
