#pragma once

#include "common/Json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrevan {

// One plugin file found by a directory scan, as the plugin library lists it.
struct ScannedPluginFile
{
    // The last segment of `path`.
    std::string name;
    // The path as the folder listing gave it.
    std::string path;
    // Some installed plugin's id is the file's name without ".js" or the id of the manifest
    // that the file declares.
    bool installed = false;
    // Why the file cannot be installed; none when it could be read.
    std::optional<std::string> readError;
    // The size on disk; none when the file's status could not be read.
    std::optional<std::int64_t> sizeBytes;

    // {"name", "path", "installed", "readable", "readError", "sizeBytes"}; absent values are null.
    Json toJson() const;
};

} // namespace ostrevan
