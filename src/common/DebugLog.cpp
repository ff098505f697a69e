#include "common/DebugLog.h"

#include <QLoggingCategory>

namespace ostrevan {
namespace {

Q_LOGGING_CATEGORY(lcOstrevan, "ostrevan")

LogRedactor &redactor()
{
    static LogRedactor instance;
    return instance;
}

LogSink &sink()
{
    static LogSink instance;
    return instance;
}

} // namespace

void debugPrint(std::string_view line)
{
    const std::string text = redactor() ? redactor()(line) : std::string(line);
    if (sink()) {
        sink()(text);
        return;
    }
    qCDebug(lcOstrevan).noquote() << QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void setLogRedactor(LogRedactor replacement)
{
    redactor() = std::move(replacement);
}

void setLogSink(LogSink replacement)
{
    sink() = std::move(replacement);
}

} // namespace ostrevan
