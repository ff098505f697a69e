#include "common/UnwaitedTask.h"

#include "common/DebugLog.h"
#include "common/Failure.h"

#include <exception>

namespace ostrevan {

QCoro::Task<> logUnwaited(QCoro::Task<> work, std::string what)
{
    try {
        co_await std::move(work);
    } catch (const std::exception &error) {
        debugPrint(what + " failed: " + failureText(error));
    }
}

} // namespace ostrevan
