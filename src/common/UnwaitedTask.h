#pragma once

#include <QCoroTask>

#include <string>

namespace ostrevan {

// Runs work that nobody waits for, so that its failure still reaches the debug log as
// "<what> failed: <failure>" instead of vanishing.
QCoro::Task<> logUnwaited(QCoro::Task<> work, std::string what);

} // namespace ostrevan
