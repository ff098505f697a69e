#include "common/Failure.h"

namespace ostrevan {

std::string failureText(const std::exception &error)
{
    if (dynamic_cast<const Failure *>(&error))
        return "Exception: " + std::string(error.what());
    return error.what();
}

std::string failureText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace ostrevan
