#include "http/HttpTransfer.h"

#include "common/ProgramModules.h"
#include "http/HttpTransferEngine.h"

#include <utility>

namespace ostrevan {

HttpTransfer::HttpTransfer(WireRequest request, qsizetype bodyCap, std::function<void()> activity)
{
    static const ProgramModuleEntry module = loadProgramModule(
        "libostrevan_curl.so", OSTREVAN_CURL_MODULE_BUILD_PATH, "ostrevanStartHttpTransfer");
    if (module.entry) {
        engine.reset(
            reinterpret_cast<StartHttpTransfer>(module.entry)(&request, bodyCap, &activity));
        return;
    }
    engine = std::make_unique<HttpTransferEngine>();
    engine->done = true;
    engine->error = "The HTTP client could not be loaded: " + module.failure;
}

HttpTransfer::~HttpTransfer() = default;

bool HttpTransfer::headReceived() const
{
    return engine->headDone;
}

int HttpTransfer::statusCode() const
{
    return engine->status;
}

const std::string &HttpTransfer::reasonPhrase() const
{
    return engine->reason;
}

const HeaderLines &HttpTransfer::headers() const
{
    return engine->headers;
}

const QByteArray &HttpTransfer::body() const
{
    return engine->body;
}

QByteArray HttpTransfer::takeBody()
{
    return std::exchange(engine->body, {});
}

bool HttpTransfer::bodyOverCap() const
{
    return engine->overCap;
}

bool HttpTransfer::finished() const
{
    return engine->done;
}

const std::string &HttpTransfer::error() const
{
    return engine->error;
}

} // namespace ostrevan
