#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <cstdint>

namespace ostrevan {

// Files the user picks and files a plugin names. Plugins are trusted with the files the user's
// account can reach (that is what these operations are for); what they hand back is bounded.
class PlatformFiles
{
public:
    // readTextFile reads at most this many bytes; a larger maxBytes is clamped to it.
    static constexpr std::int64_t readLimitCap = 5'242'880;
    static constexpr std::int64_t defaultReadLimit = 1'048'576;

    // The ok form's data of each operation; a failure throws (own messages as
    // PlatformOperationError).
    QCoro::Task<Json> pickFile(Json action) const;
    QCoro::Task<Json> pickDirectory() const;
    Json fileInfo(const Json &action) const;
    Json readTextFile(const Json &action) const;
    Json writeTextFile(const Json &action) const;
};

} // namespace ostrevan
