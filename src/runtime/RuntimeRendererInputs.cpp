#include "runtime/RuntimeRendererState.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/QueueTimers.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"
#include "runtime/TextModels.h"
#include "workspace/AppState.h"

#include <algorithm>
#include <chrono>

// What the inputs of a renderer do when the user types: bind writes, the delayed commit of an
// input and the commands it starts.

namespace ostrevan {
namespace {

std::string trimmed(const std::string &text)
{
    return trimmedText(text);
}

bool isBlank(const std::string &text)
{
    return trimmedText(text).empty();
}

bool autoCommits(const Json &node)
{
    for (const char *key : {"autoCommitOnChange", "autoSave", "autosave"}) {
        if (const Json *value = findMember(node, key); value && value->is_boolean() && value->get<bool>())
            return true;
    }
    return false;
}

std::chrono::milliseconds commitDelay(const Json &node)
{
    const Json *value = findMember(node, "commitDelayMs");
    if (!value || !value->is_number())
        return std::chrono::milliseconds(450);
    // Whole milliseconds, within a day, so a hostile number neither overflows nor wraps.
    const double millis = std::clamp(value->get<double>(), 0.0, 86'400'000.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

// The input id of a node: its `id`, else its bind.
std::string inputIdOf(const Json &node)
{
    if (auto id = memberText(node, "id"); id && !id->empty())
        return *id;
    return memberTextOr(node, "bind", {});
}

} // namespace

void RuntimeRendererState::inputTextChanged(const Json &node, const std::string &text)
{
    const std::string bind = memberTextOr(node, "bind", {});
    if (!isBlank(bind))
        writeBind(bind, text);
    if (!autoCommits(node))
        return;
    const std::string inputId = inputIdOf(node);
    // The timer holds the node of the build that drew the field; a later build's timer
    // replaces it.
    inputCommitTimers_[inputId] = actions().queueTimers().start(
        commitDelay(node), [this, node, inputId] {
            // Copied out first: dropping the fired timer may release this function.
            RuntimeRendererState *self = this;
            const Json committed = node;
            self->inputCommitTimers_.erase(std::string(inputId));
            self->commitInputChange(committed);
        });
}

void RuntimeRendererState::inputSubmitted(const Json &node)
{
    inputCommitTimers_.erase(inputIdOf(node));
    commitInputChange(node);
    const std::string submit = trimmed(memberTextOr(node, "submitCommand", {}));
    if (!submit.empty())
        actions().runPluginNodeCommandAfterInput(submit, node);
}

bool RuntimeRendererState::inputCommitPending(const std::string &inputId) const
{
    return inputCommitTimers_.contains(inputId);
}

void RuntimeRendererState::commitInputChange(const Json &node)
{
    if (disposed_)
        return;
    const std::string inputId = inputIdOf(node);
    const std::string bind = memberTextOr(node, "bind", {});
    if (!isBlank(bind)) {
        const TextModel *model = textModels().find(inputId);
        writeBind(bind, model ? model->text().toStdString() : std::string());
    }
    const std::string command = trimmed(memberTextOr(node, "changeCommand", {}));
    if (command.empty() || commitsRunning_.contains(inputId))
        return;
    commitsRunning_.insert(inputId);
    try {
        actions().runPluginNodeCommandAfterInput(command, node);
    } catch (...) {
        commitsRunning_.erase(inputId);
        throw;
    }
    commitsRunning_.erase(inputId);
}

} // namespace ostrevan
