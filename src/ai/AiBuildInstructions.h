#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrevan {

// Where the build instructions come from when the user has saved none of their own.
class AiBuildInstructions
{
public:
    static constexpr const char *fileName = "ai_plugin_build_instructions.md";
    // A file larger than this is not read (a local file may be anything).
    static constexpr std::int64_t fileSizeLimit = 1024 * 1024;

    // The text, as read, of "ai_plugin_build_instructions.md" in `workingDirectory`, else of the
    // same file in its parent, the first one that is a readable regular file holding more than
    // white space; else the shipped default instructions quoting `docsAddress`.
    static std::string defaultAiBuildInstructions(std::string_view docsAddress,
                                                   const QString &workingDirectory);
    // The same from the process's working directory.
    static std::string defaultAiBuildInstructions(std::string_view docsAddress);
};

} // namespace ostrevan
