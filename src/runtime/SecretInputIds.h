#pragma once

#include <set>
#include <string>

namespace ostrevan {

// The ids of the inputs whose text is a secret (the AI builder's key fields): the one test that
// the UI state, the target registry, the UI context, the recorder, the inspector and the robot
// apply before they show or hand on an input's text. Shared by every renderer, like the target
// registry; the default key field id is always in it, and an id once added stays for the rest
// of the run (a builder that named it may come back at the next build).
class SecretInputIds
{
public:
    static void add(const std::string &id);
    // Whether the id (trimmed) names a secret input.
    static bool contains(const std::string &id);
    static std::set<std::string> all();
};

inline bool isSecretInputId(const std::string &id)
{
    return SecretInputIds::contains(id);
}

} // namespace ostrevan
