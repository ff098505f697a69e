#include "common/DebugLog.h"

#include "common/LogRedaction.h"

#include <QLoggingCategory>

namespace ostrevan {
namespace {

Q_LOGGING_CATEGORY(lcOstrevan, "ostrevan")

// Masking is on from the first line: nothing has to remember to switch it on.
LogRedactor &redactor()
{
    static LogRedactor instance = [](std::string_view line) {
        return redactSecretsForLog(line, kLogLineMaxLength);
    };
    return instance;
}

LogSink &sink()
{
    static LogSink instance;
    return instance;
}

} // namespace

bool debugLogEnabled()
{
    return sink() || lcOstrevan().isDebugEnabled();
}

void debugPrint(std::string_view line)
{
    // Masking is the expensive part of a line: a line nobody receives is not masked.
    if (!debugLogEnabled())
        return;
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
