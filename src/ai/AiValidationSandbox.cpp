/*
 * Builds an in-memory workspace and a plugin host on top of it, gives the host its own script
 * worker, and fills the workspace with a request and a response for plugin code to find. The
 * worker is set up in the constructor, before a source can be installed.
 */
#include "ai/AiValidationSandbox.h"

#include "workspace/ApiCollection.h"
#include "workspace/ApiResponse.h"

namespace ostrevan {

AiValidationSandbox::AiValidationSandbox(PluginWorkerTimeouts workerTimeouts)
    // Made without a preferences store: a workspace with no storage, and a host with none.
    : workspace(std::make_unique<AppState>()),
      pluginHost(std::make_unique<PluginManager>(*workspace))
{
    pluginHost->useOwnScriptWorker(workerTimeouts);

    const ApiCollectionPtr collection = ApiCollection::empty();
    workspace->collections.push_back(collection);
    workspace->activeCollection = collection;
    // The request may be absent, hence the check before its address is set.
    workspace->activeRequest = AppState::firstRequestInCollection(*collection);
    if (workspace->activeRequest)
        workspace->activeRequest->url = placeholderUrl;
    workspace->response = ApiResponse(200, HeaderMap(), responseBody);
    workspace->pluginData = Json{{"lastResponseBody", responseBody},
                                 {"lastResponse", workspace->response.toJson()}};
}

AiValidationSandbox::~AiValidationSandbox()
{
    dispose();
    // The host goes before the workspace it holds.
    pluginHost.reset();
}

QCoro::Task<> AiValidationSandbox::install(std::string source)
{
    co_await pluginHost->installSingleFileJsPlugin(std::move(source), /*persist=*/false);
}

void AiValidationSandbox::dispose()
{
    pluginHost->dispose();
}

// Zero also when the host has no worker of its own, so zero alone does not show that a script ran.
std::uint64_t AiValidationSandbox::timedOutScripts() const
{
    const PluginCommandWorker *worker = pluginHost->ownScriptWorker();
    return worker ? worker->timedOutRequests() : 0;
}

} // namespace ostrevan
