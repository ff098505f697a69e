#include "common/Unwaited.h"

#include "common/DebugLog.h"
#include "common/Failure.h"

namespace ostrevan {

QCoro::Task<> logUnwaited(QCoro::Task<> work, std::string what)
{
    try {
        co_await std::move(work);
    } catch (const std::exception &error) {
        debugPrint(what + " failed: " + failureText(error));
    } catch (...) {
        debugPrint(what + " failed: Unknown error");
    }
}

} // namespace ostrevan
