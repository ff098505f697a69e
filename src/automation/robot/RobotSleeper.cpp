/*
 * Adapts the event loop's timer to RobotSleeper, treating a negative wait as zero.
 */
#include "automation/robot/RobotSleeper.h"

#include <QCoroTimer>

#include <chrono>

namespace ostrevan {

RobotSleeper realRobotSleeper()
{
    return [](int milliseconds) -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(std::max(0, milliseconds)));
    };
}

} // namespace ostrevan
