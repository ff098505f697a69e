#pragma once

#include "common/Json.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace ostrevan {

// A failure of a platform operation with one of the operation's own messages: the message is
// the result's `error` exactly, without the prefix other failures carry.
class PlatformOperationError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The answers of the platform operations, in their key order.
namespace platformResult {

// The operating system this program runs on, as plugins see it: "linux", "windows", "macos",
// ... — the machine's own, never a fixed value.
std::string platformName();

// {ok: true, operation, <data's members in order>, updatedAt}.
Json ok(const std::string &operation, Json data);
// {ok: false, operation, error, platform, updatedAt}; the error text is the operation's own
// message for a PlatformOperationError, the failure's text otherwise.
Json error(const std::string &operation, const std::exception &failure);
Json error(const std::string &operation, const std::string &message);
// {ok: false, unsupported: true, operation, error, platform, updatedAt}.
Json unsupported(const std::string &operation, const std::string &message);

} // namespace platformResult
} // namespace ostrevan
