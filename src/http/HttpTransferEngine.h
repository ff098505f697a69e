#pragma once

#include "http/HttpTransfer.h"

#include <QByteArray>

#include <functional>
#include <string>

namespace ostrevan {

// One transfer under way and what it has received so far. The HTTP client lives in a module of
// its own (http/curl/), which carries transfers on libcurl and which the program loads with its
// first request: a start that sends nothing maps neither libcurl nor what libcurl links. The
// module links Qt and libcurl alone. Destroying a transfer closes its connection.
class HttpTransferEngine
{
public:
    virtual ~HttpTransferEngine() = default;

    int status = 0;
    std::string reason;
    HeaderLines headers;
    bool headDone = false;
    QByteArray body;
    bool overCap = false;
    bool done = false;
    std::string error;
};

// The module's entry: starts `request` as HttpTransfer's constructor describes.
using StartHttpTransfer = HttpTransferEngine *(*)(WireRequest *request, qsizetype bodyCap,
                                                  std::function<void()> *activity);

} // namespace ostrevan
