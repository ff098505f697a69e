#pragma once

#include <string>

namespace ostrevan {

// One entry of a module of the program (a library the program loads when a feature first needs
// it, so that a start without the feature neither maps nor starts what the module links). The
// module is looked for beside the running program, else where this build puts it; it is never
// unloaded, so what it made lives until the program ends. `entry` is null when it could not be
// loaded, and `failure` says why.
struct ProgramModuleEntry
{
    void *entry = nullptr;
    std::string failure;
};

ProgramModuleEntry loadProgramModule(const char *fileName, const char *buildPath,
                                     const char *entryName);

} // namespace ostrevan
