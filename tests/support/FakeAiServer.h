#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan::testing {

// One scripted answer of the fake AI service.
struct FakeAiReply
{
    int status = 200;
    // Sent in this order. Without a Content-Type the answer is application/json.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A pause before anything is written (an answer that does not come within a limit).
    std::chrono::milliseconds stallBeforeHead{0};
    // The head at once, then the body one byte at a time with this pause before each later byte.
    std::chrono::milliseconds trickleEvery{0};
    // The head goes out, then the connection closes before the body.
    bool closeAfterHead = false;

    // The real answer shapes of the service.
    // A Responses answer: a reasoning item without content beside a message with output_text.
    static FakeAiReply responsesMessage(const std::string &text);
    // A Responses answer with a top-level output_text.
    static FakeAiReply responsesOutputText(const std::string &text);
    // {"error": {"message", "type", "code"}}; a code of "null" is sent as JSON null.
    static FakeAiReply error(int status, const std::string &message, const std::string &type,
                             const std::string &code);
    // A transcription answer {"text": ...}.
    static FakeAiReply transcript(const std::string &text);
};

// One part of a multipart request, in the order sent.
struct FakeAiPart
{
    std::string name;
    std::string filename;
    bool hasFilename = false;
    std::string contentType;
    std::string content;
};

// One request as the fake service received it.
struct FakeAiRequest
{
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    // The raw body; for a multipart request, each part's name, file name, type and content.
    std::string body;
    std::vector<FakeAiPart> parts;

    // The first value of the header (names compare without regard to case), or "".
    std::string header(const std::string &name) const;
};

// A stand-in of the AI service on 127.0.0.1 and an ephemeral port. Every request takes the next
// scripted reply, whatever its path (a request with none left gets a 599); every request is
// recorded with its headers, body and multipart parts. Stalls end early when it stops.
class FakeAiServer
{
public:
    FakeAiServer();
    ~FakeAiServer();
    FakeAiServer(const FakeAiServer &) = delete;
    FakeAiServer &operator=(const FakeAiServer &) = delete;

    void reply(FakeAiReply reply);
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    std::vector<FakeAiRequest> requests() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace ostrevan::testing
