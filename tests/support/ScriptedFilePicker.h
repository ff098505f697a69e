#pragma once

#include "platform/FilePicker.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

// Answers each pick with the next scripted answer (none = the user cancelled) and records what
// was asked. Installs itself while alive.
class ScriptedFilePicker : public FilePicker
{
public:
    ScriptedFilePicker() { setFilePicker(this); }
    ~ScriptedFilePicker() override { setFilePicker(nullptr); }

    std::deque<std::optional<std::string>> answers;
    // Answers to pickFiles (empty = the user cancelled).
    std::deque<std::vector<std::string>> fileListAnswers;
    // "file <title> <ext,ext>", "files <title> <ext,ext>", "directory <title>" or
    // "save <title> <suggested name> <ext,ext>", in call order.
    std::vector<std::string> requests;

    QCoro::Task<std::optional<std::string>> pickFile(std::string title,
                                                    std::vector<std::string> extensions) override
    {
        requests.push_back("file " + title + " " + joinedExtensions(extensions));
        co_return nextAnswer();
    }

    QCoro::Task<std::vector<std::string>> pickFiles(std::string title,
                                                   std::vector<std::string> extensions) override
    {
        requests.push_back("files " + title + " " + joinedExtensions(extensions));
        std::vector<std::string> answer;
        if (!fileListAnswers.empty()) {
            answer = std::move(fileListAnswers.front());
            fileListAnswers.pop_front();
        }
        co_return answer;
    }

    QCoro::Task<std::optional<std::string>> pickDirectory(std::string title) override
    {
        requests.push_back("directory " + title);
        co_return nextAnswer();
    }

    QCoro::Task<std::optional<std::string>> pickSaveFile(std::string title,
                                                        std::string suggestedName,
                                                        std::vector<std::string> extensions) override
    {
        requests.push_back("save " + title + " " + suggestedName + " " +
                           joinedExtensions(extensions));
        co_return nextAnswer();
    }

private:
    static std::string joinedExtensions(const std::vector<std::string> &extensions)
    {
        std::string joined;
        for (const std::string &extension : extensions)
            joined += (joined.empty() ? "" : ",") + extension;
        return joined;
    }

    std::optional<std::string> nextAnswer()
    {
        if (answers.empty())
            return std::nullopt;
        std::optional<std::string> answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

} // namespace ostrevan
