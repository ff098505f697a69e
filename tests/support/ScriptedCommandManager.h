#pragma once

#include "common/QueueTimers.h"
#include "common/Failure.h"
#include "plugins/PluginManager.h"

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan::testing {

// A plugin host whose commands answer from a script: each id has a result, a failure or a
// running time (in the queue's timers, so virtual time can drive it). An id without an answer
// fails as an unknown command does. Every run is recorded with its context.
class ScriptedCommandManager : public PluginManager
{
public:
    using PluginManager::PluginManager;

    struct Answer
    {
        Answer() = default;
        Answer(Json result, std::string failure = {}, std::chrono::microseconds takes = {})
            : result(std::move(result)), failure(std::move(failure)), takes(takes)
        {}
        Json result;
        std::string failure;
        std::chrono::microseconds takes{0};
    };
    std::map<std::string, Answer> answers;
    // Id and context of every run, in start order; `finished` in end order.
    std::vector<std::pair<std::string, Json>> runs;
    std::vector<std::string> finished;
    QueueTimers *timers = nullptr;

    QCoro::Task<Json> runCommand(std::string id, Json extraContext = Json::object()) override
    {
        runs.emplace_back(id, extraContext);
        const auto found = answers.find(id);
        if (found == answers.end())
            throw Failure("Command not found: " + id);
        const Answer answer = found->second;
        if (answer.takes.count() > 0 && timers)
            co_await queueDelay(*timers, answer.takes);
        finished.push_back(id);
        if (!answer.failure.empty())
            throw Failure(answer.failure);
        co_return answer.result;
    }

    std::vector<std::string> runIds() const
    {
        std::vector<std::string> ids;
        for (const auto &[id, context] : runs)
            ids.push_back(id);
        return ids;
    }
};

} // namespace ostrevan::testing
