#include "common/ContentDigest.h"

#include <cstddef>
#include <cstring>

namespace ostrevan {

std::uint64_t contentDigest(std::string_view bytes)
{
    constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15ULL;
    // The length is folded in first: a text and the same text with zero bytes after it differ.
    std::uint64_t state = 0x243f6a8885a308d3ULL ^ (std::uint64_t(bytes.size()) * multiplier);
    // Each step is one-to-one for a given word, so two texts of one length that differ in one
    // word never give the same digest.
    auto mix = [&state](std::uint64_t word) {
        state = (state ^ word) * multiplier;
        state ^= state >> 29;
    };
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        mix(word);
    }
    std::uint64_t tail = 0;
    if (at < bytes.size())
        std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    mix(tail);
    // The last steps spread every bit over the whole digest.
    state ^= state >> 33;
    state *= 0xff51afd7ed558ccdULL;
    state ^= state >> 33;
    state *= 0xc4ceb9fe1a85ec53ULL;
    state ^= state >> 33;
    return state;
}

} // namespace ostrevan
