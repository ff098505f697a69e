#include "common/LargeTextReserve.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace ostrevan {

namespace {

// Long enough for a send to reach its views, short enough not to hold megabytes for nothing.
constexpr std::chrono::seconds kUnusedBlocksLive(10);

} // namespace

LargeTextReserve &LargeTextReserve::shared()
{
    static LargeTextReserve reserve;
    return reserve;
}

void LargeTextReserve::releaseUnusedLater()
{
    // A timer owned by the process-wide reserve would outlive the application; a single shot
    // of the application's goes with it. Only the latest one releases.
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    const std::uint64_t round = ++releaseRound;
    QTimer::singleShot(kUnusedBlocksLive, application, [this, round] {
        if (round == releaseRound)
            blocks.clear();
    });
}

std::size_t LargeTextReserve::copiesOfBody(std::string_view body)
{
    return body.find('\n') == std::string_view::npos ? blockLimit : blockLimit - 2;
}

bool LargeTextReserve::prepareAhead(std::size_t bytes, std::size_t copies)
{
    if (bytes < largeTextBytes)
        return false;
    if (bytes > preparedFor) {
        // A larger text than any before: blocks too small for it go, and it gets its own, with
        // room for texts a little larger still (the next response of the same endpoint).
        std::erase_if(blocks, [bytes](const std::string &block) { return block.capacity() < bytes; });
        preparedFor = bytes + bytes / 8;
        madeForSize = 0;
    }
    // Texts of sizes met before reuse memory that the process already holds.
    const std::size_t wanted = std::min(copies, blockLimit);
    if (madeForSize >= wanted || blocks.size() >= wanted)
        return false;
    std::string block;
    block.resize(preparedFor);
    block.clear();
    blocks.push_back(std::move(block));
    ++madeForSize;
    releaseUnusedLater();
    return true;
}

std::string LargeTextReserve::take(std::size_t bytes)
{
    const auto found = std::find_if(blocks.begin(), blocks.end(), [bytes](const std::string &block) {
        return block.capacity() >= bytes;
    });
    if (found == blocks.end())
        return {};
    std::string block = std::move(*found);
    blocks.erase(found);
    return block;
}

void LargeTextReserve::makeRoom(std::string &text, std::size_t bytes)
{
    if (text.capacity() >= bytes || blocks.empty())
        return;
    if (std::string block = take(bytes); block.capacity() >= bytes)
        text = std::move(block);
}

void LargeTextReserve::clear()
{
    blocks.clear();
    preparedFor = 0;
    madeForSize = 0;
    ++releaseRound;
}

} // namespace ostrevan
