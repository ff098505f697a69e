#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ostrevan {

// The one debug-print function of the system. Every line passes through the redactor before it
// reaches the log; by default that is redactSecretsForLog with kLogLineMaxLength (LogRedaction.h),
// which masks secrets and cuts long lines.
// Lines go nowhere while the "ostrevan" logging category has debug output off and no test sink
// is installed; they then cost neither masking nor output.
void debugPrint(std::string_view line);

// Whether debugPrint lines reach anyone now: a caller that would build many lines checks this
// first.
bool debugLogEnabled();

// Replaces the redactor applied to every line; an empty function lets lines through unchanged.
// Meant for tests: production code keeps the default.
using LogRedactor = std::function<std::string(std::string_view)>;
void setLogRedactor(LogRedactor redactor);

// Where lines go after redaction: the Qt debug log unless a test installed a sink.
using LogSink = std::function<void(const std::string &)>;
void setLogSink(LogSink sink);

} // namespace ostrevan
