#pragma once

#include "common/Json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace ostrevan {

// Remembers, per canonical target id, what the app definition last gave that node, so that a
// definition that changes a node drops the node's runtime overrides once and overrides of
// unchanged nodes survive every rebuild.
//
// A signature is a 64-bit digest of the node's JSON (its members in order, children included)
// rather than the text itself: the pipeline takes one for every node on every build, and a
// parent's text would repeat its whole subtree. Children lists are digested once per build, by
// address: every list handed in must stay alive and unchanged until the next beginBuild().
class BaseNodeSignatures
{
public:
    // `clearOverrides` drops the runtime overrides of a canonical target id.
    explicit BaseNodeSignatures(std::function<void(const std::string &)> clearOverrides)
        : clearOverrides(std::move(clearOverrides))
    {}

    // Forgets the digests of the last build's children lists (their addresses may be reused).
    void beginBuild() { listDigests.clear(); }

    // Records the signature of the node (`members` without its children, `children` its
    // children value or null) and clears the target's overrides when an earlier signature
    // differs.
    void _clearOverridesIfBaseNodeChanged(const std::string &targetId, const Json &members,
                                          const Json *children);

    // The digest of any JSON value.
    std::uint64_t digest(const Json &value);

private:
    void _mix(std::uint64_t &state, const Json &value);
    std::uint64_t _childrenDigest(const Json &list);

    std::function<void(const std::string &)> clearOverrides;
    std::unordered_map<std::string, std::uint64_t> _baseNodeSignatures;
    std::unordered_map<const Json *, std::uint64_t> listDigests;
};

} // namespace ostrevan
