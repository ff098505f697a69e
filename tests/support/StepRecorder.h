#pragma once

#include "runtime/WorkflowRecorderHooks.h"

#include <functional>
#include <string>
#include <utility>

namespace ostrevan {

// A recorder for tests: hands every recorded step to `onStep`, a node click as a "click" step
// with its node; bind writes are left out.
class StepRecorder : public WorkflowRecorderHooks
{
public:
    explicit StepRecorder(std::function<void(std::string kind, Json fields)> onStep)
        : onStep(std::move(onStep))
    {}

    void recordWorkflowStep(const std::string &kind, Json fields) override
    {
        onStep(kind, std::move(fields));
    }
    void recordBindWrite(const std::string &, const std::string &) override {}
    void recordNodeClick(const Json &node) override { onStep("click", Json{{"node", node}}); }

private:
    std::function<void(std::string kind, Json fields)> onStep;
};

} // namespace ostrevan
