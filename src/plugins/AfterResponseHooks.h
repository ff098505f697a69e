#pragma once

#include "common/Json.h"
#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginHostSeams.h"
#include "workspace/ApiRequest.h"
#include "workspace/ApiResponse.h"

#include <QCoroTask>

namespace ostrevan {

class AppDefinitionBuilder;
class AppState;
class PluginBus;
class PluginStore;
class SendPipeline;

// The after-response hooks of requests sent by id and of chained requests: every enabled
// plugin's hook on the response, and the actions the hooks return.
class AfterResponseHooks
{
public:
    AfterResponseHooks(PluginHostLife lifetime, PluginHostSeams &seams, AppState &appState,
                       const PluginStore &store, PluginBus &bus,
                       AppDefinitionBuilder &appDefinition, const SendPipeline &sendPipeline);

    // The response as the enabled plugins' hooks leave it.
    QCoro::Task<ApiResponse> runAfterResponse(ApiRequest request, ApiResponse response);

    // Writes the "activeRequest.name", ".method", ".url", ".body" and ".headers" entries of
    // `fields` into `request`; other keys are ignored.
    static void applyFieldsToRequest(ApiRequest &request, const Json &fields);
    // Requests chained by after-response hooks nest at most this deep; a deeper one is not sent.
    static constexpr int chainedRequestDepthLimit = 8;

private:
    // The working state of one run; it lives in the frame of runAfterResponseAtDepth, which
    // awaits every step that is handed it.
    struct AfterResponseRun;
    // runAfterResponse for a request chained `depth` deep (0 for the caller's request).
    QCoro::Task<ApiResponse> runAfterResponseAtDepth(ApiRequest request, ApiResponse response,
                                                      int depth);
    QCoro::Task<> applyAfterResponseResult(Json result, AfterResponseRun &run,
                                            PluginHostLife life);
    // A list element of a hook's result: a map is an action, a list is walked the same way.
    QCoro::Task<> applyAfterResponseResultElement(Json element, AfterResponseRun &run,
                                                   PluginHostLife life);
    QCoro::Task<> applyAfterResponseAction(Json action, AfterResponseRun &run,
                                            PluginHostLife life);
    // The chained request of a "sendRequest" action: its response becomes the run's response.
    QCoro::Task<> executeHttpRequestFromAction(Json action, AfterResponseRun &run,
                                               PluginHostLife life);

    PluginHostLife lifetime;
    PluginHostSeams &seams;
    AppState &appState;
    const PluginStore &store;
    PluginBus &bus;
    AppDefinitionBuilder &appDefinition;
    const SendPipeline &sendPipeline;
};

} // namespace ostrevan
