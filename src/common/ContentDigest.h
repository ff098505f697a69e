#pragma once

#include <cstdint>
#include <string_view>

namespace ostrevan {

// A 64-bit digest of the bytes, which tells whether a text read back is the one that was
// written. It reads eight bytes at a step (megabytes take a few milliseconds) and is no
// protection against texts made to collide. Equal on one machine only: the words are read in
// its byte order.
std::uint64_t contentDigest(std::string_view bytes);

} // namespace ostrevan
