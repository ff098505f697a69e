#include "devices/PlatformResult.h"

#include "common/Clock.h"

#include <QSysInfo>

namespace ostrevan::platformResult {

std::string platformName()
{
#if defined(Q_OS_WIN)
    return "windows";
#elif defined(Q_OS_MACOS)
    return "macos";
#elif defined(Q_OS_LINUX)
    return "linux";
#else
    return QSysInfo::kernelType().toStdString();
#endif
}

Json ok(const std::string &operation, Json data)
{
    Json result = Json::object();
    result["ok"] = true;
    result["operation"] = operation;
    if (data.is_object()) {
        for (auto &[key, value] : data.items())
            result[key] = std::move(value);
    }
    result["updatedAt"] = nowIsoLocal();
    return result;
}

Json error(const std::string &operation, const std::string &message)
{
    Json result = Json::object();
    result["ok"] = false;
    result["operation"] = operation;
    result["error"] = message;
    result["platform"] = platformName();
    result["updatedAt"] = nowIsoLocal();
    return result;
}

Json error(const std::string &operation, const std::exception &failure)
{
    if (dynamic_cast<const PlatformOperationError *>(&failure))
        return error(operation, std::string(failure.what()));
    return error(operation, failureText(failure));
}

Json unsupported(const std::string &operation, const std::string &message)
{
    Json result = Json::object();
    result["ok"] = false;
    result["unsupported"] = true;
    result["operation"] = operation;
    result["error"] = message;
    result["platform"] = platformName();
    result["updatedAt"] = nowIsoLocal();
    return result;
}

} // namespace ostrevan::platformResult
