#include "runtime/BaseNodeSignatures.h"

#include <algorithm>
#include <cstring>

namespace ostrevan {
namespace {

constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ull;

inline void mixWord(std::uint64_t &state, std::uint64_t word)
{
    // A splitmix-style step: every bit of the word reaches every bit of the state.
    state ^= word + kSeed + (state << 6) + (state >> 2);
    state *= 0xBF58476D1CE4E5B9ull;
    state ^= state >> 31;
}

inline void mixBytes(std::uint64_t &state, std::string_view bytes)
{
    mixWord(state, bytes.size());
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        mixWord(state, word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    mixWord(state, tail);
}

} // namespace

namespace {

// Every value but children lists, which `children` digests (once per list, when given).
template <typename Children>
void mixValue(std::uint64_t &state, const Json &value, Children &&children)
{
    mixWord(state, std::uint64_t(value.type()));
    switch (value.type()) {
    case Json::value_t::object:
        mixWord(state, value.size());
        for (const auto &[key, member] : value.items()) {
            mixBytes(state, key);
            if (key == "children" && member.is_array())
                mixWord(state, children(member, true));
            else
                mixValue(state, member, children);
        }
        break;
    case Json::value_t::array:
        mixWord(state, value.size());
        for (const Json &element : value) {
            if (element.is_object())
                mixWord(state, children(element, false));
            else
                mixValue(state, element, children);
        }
        break;
    case Json::value_t::string:
        mixBytes(state, value.get_ref<const std::string &>());
        break;
    case Json::value_t::boolean:
        mixWord(state, value.get<bool>() ? 1 : 0);
        break;
    case Json::value_t::number_integer:
        mixWord(state, std::uint64_t(value.get<std::int64_t>()));
        break;
    case Json::value_t::number_unsigned:
        mixWord(state, value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        std::uint64_t bits;
        std::memcpy(&bits, &number, sizeof bits);
        mixWord(state, bits);
        break;
    }
    default:
        break;
    }
}

std::uint64_t plainDigest(const Json &value, bool);

void mixPlain(std::uint64_t &state, const Json &value)
{
    mixValue(state, value, plainDigest);
}

std::uint64_t plainDigest(const Json &value, bool)
{
    std::uint64_t state = kSeed;
    mixPlain(state, value);
    return state;
}

std::size_t addressHash(const Json *address)
{
    return std::size_t((std::uint64_t(std::uintptr_t(address)) * 0x9E3779B97F4A7C15ull) >> 24);
}

} // namespace

std::uint64_t jsonDigest(const Json &value)
{
    std::uint64_t state = kSeed;
    mixPlain(state, value);
    return state;
}

void mixJsonDigest(std::uint64_t &state, const Json &value)
{
    mixPlain(state, value);
}

void mixTextDigest(std::uint64_t &state, std::string_view text)
{
    mixBytes(state, text);
}

void BaseNodeSignatures::beginBuild()
{
    if (memo.empty())
        memo.resize(4096);
    else
        std::fill(memo.begin(), memo.end(), std::pair<const Json *, std::uint64_t>{});
    memoUsed = 0;
}

void BaseNodeSignatures::mix(std::uint64_t &state, const Json &value)
{
    mixValue(state, value, [this](const Json &nested, bool) { return memoDigest(nested); });
}

std::uint64_t BaseNodeSignatures::memoDigest(const Json &value)
{
    if (memo.empty())
        memo.resize(4096);
    const std::size_t mask = memo.size() - 1;
    std::size_t slot = addressHash(&value) & mask;
    for (; memo[slot].first; slot = (slot + 1) & mask) {
        if (memo[slot].first == &value)
            return memo[slot].second;
    }
    std::uint64_t state = kSeed;
    mix(state, value);
    // The nested digests may have grown the table.
    if (2 * (memoUsed + 1) > memo.size()) {
        std::vector<std::pair<const Json *, std::uint64_t>> old(memo.size() * 2);
        old.swap(memo);
        const std::size_t wider = memo.size() - 1;
        for (const auto &entry : old) {
            if (!entry.first)
                continue;
            std::size_t place = addressHash(entry.first) & wider;
            while (memo[place].first)
                place = (place + 1) & wider;
            memo[place] = entry;
        }
    }
    const std::size_t wider = memo.size() - 1;
    slot = addressHash(&value) & wider;
    while (memo[slot].first)
        slot = (slot + 1) & wider;
    memo[slot] = {&value, state};
    ++memoUsed;
    return state;
}

void BaseNodeSignatures::clearOverridesIfBaseNodeChanged(const std::string &targetId,
                                                          const Json *source, const Json &members,
                                                          const Json *children)
{
    std::uint64_t signature = kSeed;
    if (source) {
        // The node as received is its layout map with the target id (and a missing id) written
        // in; both follow from the map and the id.
        mixWord(signature, memoDigest(*source));
        mixBytes(signature, targetId);
        const Json *id = findMember(*source, "id");
        mixWord(signature, !id || id->is_null());
    } else {
        // Copies made during the build: their addresses are not kept.
        mixPlain(signature, members);
        if (children) {
            mixBytes(signature, "children");
            mixPlain(signature, *children);
        }
    }
    const auto [place, inserted] = baseNodeSignatures.try_emplace(targetId, signature);
    if (inserted)
        return;
    const bool changed = place->second != signature;
    place->second = signature;
    if (changed)
        clearOverrides(targetId);
}

} // namespace ostrevan
