#include "runtime/BaseNodeSignatures.h"

#include "shell/ShellTargets.h"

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

void BaseNodeSignatures::_mix(std::uint64_t &state, const Json &value)
{
    mixWord(state, std::uint64_t(value.type()));
    switch (value.type()) {
    case Json::value_t::object:
        mixWord(state, value.size());
        for (const auto &[key, member] : value.items()) {
            mixBytes(state, key);
            if (key == "children" && member.is_array())
                mixWord(state, _childrenDigest(member));
            else
                _mix(state, member);
        }
        break;
    case Json::value_t::array:
        mixWord(state, value.size());
        for (const Json &element : value)
            _mix(state, element);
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

std::uint64_t BaseNodeSignatures::_childrenDigest(const Json &list)
{
    if (const auto known = listDigests.find(&list); known != listDigests.end())
        return known->second;
    std::uint64_t state = kSeed;
    _mix(state, list);
    listDigests.emplace(&list, state);
    return state;
}

std::uint64_t BaseNodeSignatures::digest(const Json &value)
{
    std::uint64_t state = kSeed;
    _mix(state, value);
    return state;
}

void BaseNodeSignatures::_clearOverridesIfBaseNodeChanged(const std::string &targetId,
                                                          const Json &members, const Json *children)
{
    std::uint64_t signature = digest(members);
    if (children) {
        mixBytes(signature, "children");
        if (children->is_array())
            mixWord(signature, _childrenDigest(*children));
        else
            _mix(signature, *children);
    }
    const std::string canonical = _canonicalTargetId(targetId);
    const auto [place, inserted] = _baseNodeSignatures.try_emplace(canonical, signature);
    if (inserted)
        return;
    const bool changed = place->second != signature;
    place->second = signature;
    if (changed)
        clearOverrides(canonical);
}

} // namespace ostrevan
