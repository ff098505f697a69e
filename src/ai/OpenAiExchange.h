#pragma once

#include "common/Failure.h"
#include "workspace/HeaderMap.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <string>

namespace ostrevan {

// One answer of the AI service: the status, the headers (lower-case names; a name received
// several times holds its values joined by ",") and the body as text (invalid UTF-8 replaced).
struct OpenAiResponse
{
    int statusCode = 0;
    HeaderMap headers;
    std::string body;

    // The value of a header by its lower-case name, or nullptr.
    const std::string *header(const std::string &lowerCaseName) const
    {
        return headers.find(lowerCaseName);
    }
};

// How long one exchange with the AI service may take. A zero wait is no limit.
struct OpenAiExchangeLimits
{
    // From the request to the response head.
    std::chrono::milliseconds head{0};
    // For each next piece of the body, or its end.
    std::chrono::milliseconds bodyPiece{0};
    // From the request to the end of the body.
    std::chrono::milliseconds whole{0};
};

// An exchange that ran out of one of its waits.
class OpenAiTimeout : public Failure
{
public:
    enum class Wait
    {
        Head,
        BodyPiece,
        Whole
    };
    OpenAiTimeout(Wait wait, const std::string &message) : Failure(message), wait(wait) {}
    Wait wait;
};

// Sends one POST on a connection of its own (opened for it and closed after it; nothing is
// shared with another call) and collects the answer. Redirects are not followed: a redirect is
// an answer like any other, which the caller reports by its status. Bodies over 5 MB and heads
// of more than 1000 header names fail. Throws OpenAiTimeout when a wait runs out, Failure with
// the client's own text when the connection fails.
//
// `authorization` is the whole Authorization value; it goes on the wire and nowhere else (no
// log line names a header).
QCoro::Task<OpenAiResponse> postToOpenAi(QUrl url, std::string authorization,
                                         std::string contentType, QByteArray body,
                                         OpenAiExchangeLimits limits);

} // namespace ostrevan
