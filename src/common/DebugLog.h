#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ostrevan {

// The one debug-print function of the system. Every line passes through the installed
// redactor (which masks secrets and cuts long lines) before it reaches the log.
void debugPrint(std::string_view line);

// Replaces the redactor applied to every line; an empty function lets lines through unchanged.
using LogRedactor = std::function<std::string(std::string_view)>;
void setLogRedactor(LogRedactor redactor);

// Where lines go after redaction: the Qt debug log unless a test installed a sink.
using LogSink = std::function<void(const std::string &)>;
void setLogSink(LogSink sink);

} // namespace ostrevan
