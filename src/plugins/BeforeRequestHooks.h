#pragma once

#include "common/Json.h"
#include "plugins/PluginHostLifetime.h"
#include "workspace/ApiRequest.h"

#include <QCoroTask>

namespace ostrevan {

class AppState;
class PluginBus;
class PluginStore;
class SendPipeline;

// The before-request hooks: every enabled plugin's hook on a copy of the request, the actions the
// hooks return, pre-request handshakes, and the {{name}} placeholders of the request.
class BeforeRequestHooks
{
public:
    BeforeRequestHooks(PluginHostLife lifetime, AppState &appState, const PluginStore &store,
                       PluginBus &bus, SendPipeline &sendPipeline);

    // The request as the enabled plugins' hooks leave it, placeholders resolved.
    QCoro::Task<ApiRequest> runBeforeRequest(ApiRequest request);

private:
    // The working state of one run; it lives in the frame of runBeforeRequest, which awaits
    // every step that is handed it.
    struct BeforeRequestRun;
    // The {{name}} table of a run: plugin data entries, then the bus snapshot's variables.
    QCoro::Task<> buildRequestVariables(BeforeRequestRun &run, PluginHostLife life);
    QCoro::Task<> applyBeforeRequestAction(Json action, BeforeRequestRun &run,
                                            PluginHostLife life);
    // The handshake request that a before-request hook asked for, and what it writes back.
    QCoro::Task<> runPreRequestHandshake(Json action, BeforeRequestRun &run, PluginHostLife life);

    PluginHostLife lifetime;
    AppState &appState;
    const PluginStore &store;
    PluginBus &bus;
    SendPipeline &sendPipeline;
};

} // namespace ostrevan
