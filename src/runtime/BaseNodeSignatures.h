#pragma once

#include "common/Json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevan {

// Remembers, per canonical target id, what the app definition last gave that node, so that a
// definition that changes a node drops the node's runtime overrides once and overrides of
// unchanged nodes survive every rebuild.
//
// A signature is a 64-bit digest of the node's JSON (its members in order, children included)
// rather than the text itself: the pipeline takes one for every node on every build, and a
// parent's text would repeat its whole subtree. Each layout map is digested once per build, by
// address: every map handed in must stay alive and unchanged until the next beginBuild().
class BaseNodeSignatures;

// A 64-bit digest of a JSON value: its kind, its members in order and their values.
std::uint64_t jsonDigest(const Json &value);
// Folds `value` into a running digest.
void mixJsonDigest(std::uint64_t &state, const Json &value);
void mixTextDigest(std::uint64_t &state, std::string_view text);

class BaseNodeSignatures
{
public:
    // `clearOverrides` drops the runtime overrides of a canonical target id.
    explicit BaseNodeSignatures(std::function<void(const std::string &)> clearOverrides)
        : clearOverrides(std::move(clearOverrides))
    {}

    // Forgets the digests of the last build's maps (their addresses may be reused).
    void beginBuild();

    // Records the signature of the node as the pipeline received it: the layout map `source`
    // with its target id written in (and its id, when it had none); without a source,
    // `members` and `children`. Clears the target's overrides when an earlier signature
    // differs. `targetId` is canonical.
    void clearOverridesIfBaseNodeChanged(const std::string &targetId, const Json *source,
                                          const Json &members, const Json *children);

private:
    void mix(std::uint64_t &state, const Json &value);
    // The digest of a layout map or children list, once per build.
    std::uint64_t memoDigest(const Json &value);

    std::function<void(const std::string &)> clearOverrides;
    std::unordered_map<std::string, std::uint64_t> baseNodeSignatures;
    // Address -> digest, open addressing; cleared by beginBuild().
    std::vector<std::pair<const Json *, std::uint64_t>> memo;
    std::size_t memoUsed = 0;
};

} // namespace ostrevan
