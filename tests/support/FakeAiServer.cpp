#include "support/FakeAiServer.h"

#include "support/HeaderNames.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ostrevan::testing {

FakeAiReply FakeAiReply::responsesMessage(const std::string &text)
{
    nlohmann::ordered_json body = {
        {"id", "resp_1"},
        {"object", "response"},
        {"output",
         {{{"id", "rs_1"}, {"type", "reasoning"}, {"summary", nlohmann::ordered_json::array()}},
          {{"id", "msg_1"},
           {"type", "message"},
           {"role", "assistant"},
           {"content",
            {{{"type", "output_text"},
              {"text", text},
              {"annotations", nlohmann::ordered_json::array()}}}}}}}};
    return FakeAiReply{200, {}, body.dump()};
}

FakeAiReply FakeAiReply::responsesOutputText(const std::string &text)
{
    return FakeAiReply{200, {}, nlohmann::ordered_json{{"output_text", text}}.dump()};
}

FakeAiReply FakeAiReply::error(int status, const std::string &message, const std::string &type,
                               const std::string &code)
{
    nlohmann::ordered_json inner = {{"message", message}, {"type", type}, {"param", nullptr}};
    inner["code"] = code == "null" ? nlohmann::ordered_json() : nlohmann::ordered_json(code);
    return FakeAiReply{status, {}, nlohmann::ordered_json{{"error", inner}}.dump()};
}

FakeAiReply FakeAiReply::transcript(const std::string &text)
{
    return FakeAiReply{200, {}, nlohmann::ordered_json{{"text", text}}.dump()};
}

std::string FakeAiRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameHeaderName(key, name))
            return value;
    }
    return {};
}

struct FakeAiServer::State
{
    httplib::Server server;
    int port = 0;
    std::thread listener;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::deque<FakeAiReply> replies;
    std::vector<FakeAiRequest> received;

    bool pause(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex);
        return !stopped.wait_for(lock, duration, [this] { return stopping; });
    }

    void answer(const httplib::Request &request, httplib::Response &response,
                const httplib::ContentReader *reader)
    {
        FakeAiRequest record{request.method, request.path, {}, request.body, {}};
        if (reader && request.is_multipart_form_data()) {
            // The library parses multipart bodies itself; the parts arrive in order.
            (*reader)(
                [&record](const httplib::MultipartFormData &header) {
                    record.parts.push_back(FakeAiPart{header.name,
                                                      header.filename,
                                                      !header.filename.empty(),
                                                      header.content_type,
                                                      {}});
                    return true;
                },
                [&record](const char *data, std::size_t length) {
                    record.parts.back().content.append(data, length);
                    return true;
                });
            for (const FakeAiPart &part : record.parts)
                record.body += part.name + "\n" + part.filename + "\n" + part.contentType + "\n" +
                               part.content + "\n";
        } else if (reader) {
            (*reader)([&record](const char *data, std::size_t length) {
                record.body.append(data, length);
                return true;
            });
        }
        for (const auto &[name, value] : request.headers)
            record.headers.emplace_back(name, value);
        FakeAiReply reply{599, {}, R"({"error":{"message":"no scripted reply"}})"};
        {
            std::lock_guard lock(mutex);
            received.push_back(std::move(record));
            if (!replies.empty()) {
                reply = std::move(replies.front());
                replies.pop_front();
            }
        }
        if (reply.stallBeforeHead.count() > 0 && !pause(reply.stallBeforeHead))
            return;
        response.status = reply.status;
        std::string contentType = "application/json";
        for (const auto &[name, value] : reply.headers) {
            if (sameHeaderName(name, "Content-Type"))
                contentType = value;
            else
                response.headers.emplace(name, value);
        }
        auto body = std::make_shared<std::string>(std::move(reply.body));
        if (reply.closeAfterHead) {
            response.set_content_provider(
                body->size() + 1, contentType,
                [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
            return;
        }
        if (reply.trickleEvery.count() > 0) {
            const auto every = reply.trickleEvery;
            response.set_content_provider(
                body->size(), contentType,
                [this, body, every](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                    if (offset > 0 && !pause(every))
                        return false;
                    return sink.write(body->data() + offset, 1);
                });
            return;
        }
        response.set_content(*body, contentType);
    }
};

FakeAiServer::FakeAiServer() : state(std::make_unique<State>())
{
    State &s = *state;
    s.server.Post(
        ".*", [&s](const httplib::Request &request, httplib::Response &response,
                   const httplib::ContentReader &reader) { s.answer(request, response, &reader); });
    s.server.Get(".*", [&s](const httplib::Request &request, httplib::Response &response) {
        s.answer(request, response, nullptr);
    });
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0)
        throw std::runtime_error("The fake AI server could not bind 127.0.0.1.");
    s.listener = std::thread([&s] { s.server.listen_after_bind(); });
    while (!s.server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAiServer::~FakeAiServer()
{
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->stopped.notify_all();
    state->server.stop();
    state->listener.join();
}

void FakeAiServer::reply(FakeAiReply reply)
{
    std::lock_guard lock(state->mutex);
    state->replies.push_back(std::move(reply));
}

std::string FakeAiServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(state->port);
}

std::vector<FakeAiRequest> FakeAiServer::requests() const
{
    std::lock_guard lock(state->mutex);
    return state->received;
}

} // namespace ostrevan::testing
