/*
 * Lower-cases UTF-8 text by way of QString, covering letters beyond ASCII.
 */
#include "ai/AiText.h"

#include <QString>

namespace ostrevan {

std::string lowerCaseText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
}

} // namespace ostrevan
