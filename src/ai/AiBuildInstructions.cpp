#include "ai/AiBuildInstructions.h"

#include "ai/AiPromptTexts.h"
#include "common/DebugLog.h"
#include "common/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace ostrevan {
namespace {

std::optional<std::string> readInstructionsFile(const QString &path)
{
    const QFileInfo info(path);
    // Only a regular file: reading a named pipe would wait for a writer.
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    if (info.size() > AiBuildInstructions::fileSizeLimit) {
        debugPrint("AI INSTRUCTIONS FILE skipped reason=too-large size=" +
                   std::to_string(info.size()));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(AiBuildInstructions::fileSizeLimit + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > AiBuildInstructions::fileSizeLimit)
        return std::nullopt;
    std::string text = bytes.toStdString();
    if (trimmedView(text).empty())
        return std::nullopt;
    return text;
}

} // namespace

std::string AiBuildInstructions::defaultAiBuildInstructions(std::string_view docsAddress,
                                                             const QString &workingDirectory)
{
    const QDir directory(workingDirectory);
    for (const QString &relative :
         {QString::fromLatin1(fileName), QStringLiteral("../") + QString::fromLatin1(fileName)}) {
        if (std::optional<std::string> text = readInstructionsFile(directory.filePath(relative)))
            return std::move(*text);
    }
    return AiPromptTexts::defaultBuildInstructions(docsAddress);
}

std::string AiBuildInstructions::defaultAiBuildInstructions(std::string_view docsAddress)
{
    return defaultAiBuildInstructions(docsAddress, QDir::currentPath());
}

} // namespace ostrevan
