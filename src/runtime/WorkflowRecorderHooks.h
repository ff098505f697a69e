#pragma once

#include "common/Json.h"

#include <string>

namespace ostrevan {

// The hooks of the workflow recorder that the renderer, its action runtime and its views call on
// every bind write, click and interface change. A renderer without a recorder attached records
// nothing.
class WorkflowRecorderHooks
{
public:
    virtual ~WorkflowRecorderHooks() = default;

    // One step: its kind and fields (`targetId`, `node`, `bind`, `value`, `props`, `childNode`,
    // `command`, `payload`).
    virtual void recordWorkflowStep(const std::string &kind, Json fields) = 0;
    virtual void recordBindWrite(const std::string &path, const std::string &value) = 0;
    virtual void recordNodeClick(const Json &node) = 0;
};

} // namespace ostrevan
