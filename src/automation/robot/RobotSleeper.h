#pragma once

#include <QCoroTask>

#include <functional>

namespace ostrevan {

// How the UI robot waits (settle times, scroll tick intervals, short pauses): the real timer in
// the window, a recording stand-in in tests so that a long move takes no real time. The robot's
// notion of "now" is the system clock (common/Clock.h), which tests replace as well.
using RobotSleeper = std::function<QCoro::Task<>(int milliseconds)>;

// Waits on a single-shot timer of the event loop, so other UI work goes on meanwhile.
RobotSleeper realRobotSleeper();

} // namespace ostrevan
