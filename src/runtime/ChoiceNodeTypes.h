#pragma once

#include "common/Json.h"

#include <cstdint>
#include <string>

namespace ostrevan {

// The colour a colour picker shows for the text of its bind, as 0xRRGGBB: "#" signs and the
// white space around them removed, three digits doubled ("abc" is "aabbcc"); anything that is
// not then six hexadecimal digits gives the default colour #2196F3.
std::uint32_t parseHex(const std::string &text);
// "#" and the colour's six lower-case hexadecimal digits.
std::string toHex(std::uint32_t rgb);

// The colour channels, by the position of their byte in 0xRRGGBB.
enum class ColourChannel
{
    Red = 16,
    Green = 8,
    Blue = 0
};
// The colour with one channel set to a slider position (rounded, kept in 0..255).
std::uint32_t withChannel(std::uint32_t rgb, ColourChannel channel, double position);

// The bind of a checkbox, dropdown or colour picker: its `bind` when that is text; any other
// value binds nothing (so a malformed node draws instead of failing the whole build).
std::string _choiceBind(const Json &node);

// Whether a checkbox shows ticked for the text of its bind: "true", "1" or "yes" in any case.
bool _checkboxTicked(const std::string &boundText);

} // namespace ostrevan
