#pragma once

#include <QCoroTask>

#include <string>

namespace ostrevan {

// Runs work that nobody waits for, so its failure still reaches the log as
// "<what> failed: <error>".
QCoro::Task<> logUnwaited(QCoro::Task<> work, std::string what);

} // namespace ostrevan
