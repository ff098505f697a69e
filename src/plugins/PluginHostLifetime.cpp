#include "plugins/PluginHostLifetime.h"

#include <QTimer>

#include <vector>

namespace ostrevan {

// The coroutines suspended in a host pause, by the number of their pause. A pause is resumed
// exactly once: by its timer or by `endAll`, whichever takes it out of the map first.
class PluginHostPauses
{
public:
    std::uint64_t add(std::coroutine_handle<> waiting)
    {
        const std::uint64_t id = nextId++;
        waiting_.emplace(id, waiting);
        return id;
    }

    void resume(std::uint64_t id)
    {
        const auto found = waiting_.find(id);
        if (found == waiting_.end())
            return;
        const std::coroutine_handle<> waiting = found->second;
        waiting_.erase(found);
        waiting.resume();
    }

    // Resumed work may pause again (it sees the host gone and does not), so the map is taken
    // whole before any of it runs.
    void endAll()
    {
        while (!waiting_.empty()) {
            std::map<std::uint64_t, std::coroutine_handle<>> ending;
            ending.swap(waiting_);
            for (const auto &[id, waiting] : ending)
                waiting.resume();
        }
    }

private:
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::coroutine_handle<>> waiting_;
};

PluginHostLifetime::PluginHostLifetime() : pauses(std::make_shared<PluginHostPauses>()) {}

PluginHostLifetime::~PluginHostLifetime() = default;

void PluginHostLifetime::markDisposed()
{
    disposedFlag = true;
    pauses->endAll();
}

void PluginHostLifetime::markDestroyed()
{
    destroyedFlag = true;
    pauses->endAll();
}

void PluginHostLifetime::Pause::await_suspend(std::coroutine_handle<> waiting) const
{
    const std::shared_ptr<PluginHostPauses> pauses = life->pauses;
    const std::uint64_t id = pauses->add(waiting);
    QTimer::singleShot(delay, [pauses, id] { pauses->resume(id); });
}

} // namespace ostrevan
