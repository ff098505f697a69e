#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevan {

// The files of AI-generated plugins: "generated_plugins" in the data directory, one file per
// successful build, named from the plugin name and the time. The folder and its files are the
// owner's alone; the system never deletes one.
class GeneratedPluginFiles
{
public:
    GeneratedPluginFiles() = delete;

    // "<data directory>/generated_plugins".
    static QString generatedPluginDirectoryPath();

    // "<slug>_<ms>.js", the slug the lower-case name with every run of characters other than
    // a-z and 0-9 made "_" and "_" trimmed; "generated_plugin_<ms>.js" without one.
    static QString fileNameFor(std::string_view name, std::int64_t epochMillis);

    // Writes a new file for the source (the folder made when missing) and gives its path. Two
    // saves of one name within one millisecond get files of their own: the later takes the
    // next free millisecond.
    static QString saveGeneratedPluginSource(std::string_view name, std::string_view source);

    // The canonical path of `path` when it names an existing regular ".js" file inside the
    // generated plugins folder once every link is resolved; nothing otherwise. The path comes
    // from plugin data, which plugin code can write, so nothing else is ever read or written.
    static std::optional<QString> containedGeneratedFile(std::string_view path);

    // Replaces the content of a file that containedGeneratedFile accepted, keeping it the
    // owner's alone.
    static void overwriteGeneratedFile(const QString &canonicalPath, std::string_view source);
};

} // namespace ostrevan
