#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace ostrevan {

// A failure the system raises with a user-readable message.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    std::string message() const { return what(); }
};

// The text a failure is written as in logs, messages and plugin data: a Failure raised with a
// message becomes "Exception: <message>"; any other error keeps its own text.
std::string failureText(const std::exception &error);
std::string failureText(const std::exception_ptr &error);

} // namespace ostrevan
