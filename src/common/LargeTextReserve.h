#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan {

// Memory made ready ahead for the copies that a large text is about to get.
//
// Writing a multi-megabyte text into memory that the process has never held costs far more than
// writing it into memory in use (page faults: on a virtual machine a 5 MB copy took 4-15 ms
// instead of 0.3 ms). A view that shows a large response for the first time makes several
// copies of its body in one build; the send pipeline, which has the body turns earlier, makes
// their memory ready here, one block per turn, and the views take it.
//
// Only a text larger than any the process has had blocks for gets them: memory of sizes met
// before is reused by the views themselves. Blocks nobody takes are released after a while.
// Used on the UI thread only.
class LargeTextReserve
{
public:
    // Texts shorter than this are cheap enough to copy into fresh memory.
    static constexpr std::size_t largeTextBytes = std::size_t(1) << 20;
    // The copies that the views make of a new response's body: the body twice in each of the
    // two target records that carry it, and, for a body of one line, that line twice in its
    // line target's record. (The response viewer shares the workspace's body.)
    static constexpr std::size_t blockLimit = 6;
    // How many of those copies a body gets: two fewer for a body of several lines, whose lines'
    // records are small.
    static std::size_t copiesOfBody(std::string_view body);

    static LargeTextReserve &shared();

    // Makes one more block of room for `bytes`, written through once, when a text of that size
    // still wants one of its `copies` (at most blockLimit); gives whether it made one (each
    // call is one long step: one per turn).
    bool prepareAhead(std::size_t bytes, std::size_t copies = blockLimit);
    // A string with room for `bytes` from the reserve, or an empty one when it has none.
    std::string take(std::size_t bytes);
    // Gives `text` a block with room for `bytes` when its own room is smaller and the reserve
    // has one (what `text` held is dropped).
    void makeRoom(std::string &text, std::size_t bytes);
    std::size_t blockCount() const { return blocks.size(); }
    // Drops every block and what the reserve knows of earlier sizes.
    void clear();

private:
    LargeTextReserve() = default;
    // Releases the blocks a while after the last one was made, unless more are made meanwhile.
    void releaseUnusedLater();

    std::vector<std::string> blocks;
    // The size of the blocks made for the largest text so far, and how many were made.
    std::size_t preparedFor = 0;
    std::size_t madeForSize = 0;
    std::uint64_t releaseRound = 0;
};

} // namespace ostrevan
