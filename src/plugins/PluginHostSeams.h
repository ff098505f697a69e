#pragma once

#include "common/Json.h"
#include "plugins/PluginPackage.h"
#include "workspace/ApiRequest.h"
#include "workspace/ApiResponse.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

QT_FORWARD_DECLARE_CLASS(QTimer)

namespace ostrevan {

// What the transforms of a full rebuild give when they run chained in the worker.
struct ChainedTransforms
{
    // The definition after every transform, when the chain ran to its end.
    std::optional<Json> definition;
    // Otherwise, the ids of the plugins whose transform is not to run again: those that failed
    // (their failure is logged) and the one that ran past its time or ended the worker.
    std::set<std::string> settled;
};

// The steps of the plugin host that run plugin code, start timers or enter a command. The parts
// of the host call them through this interface and never directly: the host implements each by
// handing it to the part that owns it, and a test host can replace any of them.
class PluginHostSeams
{
public:
    virtual QCoro::Task<Json> runCommand(std::string id, Json extraContext) = 0;
    virtual QCoro::Task<Json> runTransformApp(PluginPackagePtr package, Json definition) = 0;
    // The transforms of `packages` over `definition` inside a full rebuild, in the worker one
    // after another; a chain that does not run (no definition and nothing settled) leaves them
    // to runTransformApp, one at a time.
    virtual QCoro::Task<ChainedTransforms> runTransformChain(PluginList packages,
                                                             Json definition) = 0;
    virtual QCoro::Task<ApiRequest> runBeforeRequest(ApiRequest request) = 0;
    virtual QCoro::Task<ApiResponse> runAfterResponse(ApiRequest request, ApiResponse response) = 0;
    virtual QCoro::Task<PluginPackagePtr> pluginPackageFromJs(std::string source) = 0;
    virtual QCoro::Task<> registerDeclaredCommands(PluginPackagePtr package) = 0;
    virtual QCoro::Task<> rebuildTimers() = 0;
    virtual QCoro::Task<> setupPluginTimers() = 0;
    virtual QCoro::Task<Json> readTimerDeclarations(PluginPackagePtr package) = 0;
    virtual std::unique_ptr<QTimer> startPeriodicTimer(std::int64_t intervalSeconds,
                                                        std::function<void(QTimer *)> tick) = 0;

protected:
    ~PluginHostSeams() = default;
};

} // namespace ostrevan
