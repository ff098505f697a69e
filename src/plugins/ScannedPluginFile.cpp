#include "plugins/ScannedPluginFile.h"

namespace ostrevan {

Json ScannedPluginFile::toJson() const
{
    return Json{{"name", name},
                {"path", path},
                {"installed", installed},
                {"readable", !readError.has_value()},
                {"readError", readError ? Json(*readError) : Json(nullptr)},
                {"sizeBytes", sizeBytes ? Json(*sizeBytes) : Json(nullptr)}};
}

} // namespace ostrevan
