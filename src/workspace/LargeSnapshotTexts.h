#pragma once

#include "common/Json.h"
#include "common/SharedText.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan {

// A save copies the workspace on the UI thread and writes it on another. A large text (a
// response body of megabytes) is in it up to three times: as the response, as plugin data
// `lastResponseBody` and inside `lastResponse`; and each fresh copy of one costs the UI thread
// tens of milliseconds. The copy made here holds each distinct large text once (the response's
// body by sharing its block) and a mark where each occurrence was; the writer puts the text's
// JSON in place of the marks. The marks carry a random part of their own, which no stored value
// can hold.
class LargeSnapshotTexts
{
public:
    // Shorter texts are copied where they are.
    static constexpr std::size_t largeTextBytes = 64 * 1024;

    LargeSnapshotTexts();

    // A copy of `value` in which every large text is a mark.
    Json copy(const Json &value);
    // `text`, or a mark when it is large.
    Json copyText(const std::string &text);
    // The same for a shared text, whose block the copy shares instead of copying it (copied
    // first, it spares a copy of every equal text after it).
    Json copyText(const SharedText &text);
    // Replaces the marks in `jsonText` (the JSON text of copies made here) with their texts'
    // JSON; answers how many it replaced.
    std::size_t fillIn(std::string &jsonText) const;
    // How many marks the copies hold.
    std::size_t marks() const { return markCount; }

private:
    // The mark of `text`, whose block `block()` gives when no equal text has one yet.
    template <typename Block> Json markOf(const std::string &text, const Block &block);

    // `"<prefix><index>"` is the JSON text of a mark.
    std::string prefix;
    std::vector<std::shared_ptr<const std::string>> texts;
    std::size_t markCount = 0;
};

} // namespace ostrevan
