#pragma once

#include "common/Json.h"

#include <cstdint>
#include <string>
#include <vector>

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
std::string choiceBind(const Json &node);

// Whether a checkbox shows ticked for the text of its bind: "true", "1" or "yes" in any case.
bool checkboxTicked(const std::string &boundText);

// The options of a dropdown: the text forms of its `items` list, else of its `options` list.
std::vector<std::string> dropdownOptions(const Json &node);
// The option a dropdown shows for its current value: that option when it is among them, else
// the first (the bind is left as it is until the user chooses).
std::size_t dropdownShownIndex(const std::vector<std::string> &options,
                                const std::string &current);
// What a choice of `value` runs through the node action runner: {command, payload} for the
// dropdown's change command (`changeCommand`, else `onChangeCommand`, trimmed, not blank), else
// a copy of its `onChange` map; the payload carries the map's own payload pairs (when it is a
// map) and `value`, `id` and `bind`. Null when the dropdown has neither.
Json dropdownChangeAction(const Json &node, const std::string &value);

} // namespace ostrevan
