#pragma once

#include <string>
#include <string_view>
#include <vector>

// The JavaScript that the host wraps around plugin code (the context preludes, the transform and
// hook wrappers, the bus object) lives as .js files in plugins/scripts, compiled into the
// library as resources.
namespace ostrevan {

// The text of the script file `name` ("transform-wrapper.js"), read at its first use and kept
// for the life of the program. A name that the build did not compile in is a fault of the
// build, not of any input: it throws std::logic_error.
std::string_view pluginScript(std::string_view name);

// The names of all compiled-in script files, sorted.
std::vector<std::string> pluginScriptNames();

} // namespace ostrevan
