#pragma once

#include "common/Json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrevan {

class UiTargetRegistry;

// Lower case, every run of characters other than a-z and 0-9 made one "-", no dashes at the
// ends: "Send Request!" gives "send-request".
std::string slugTargetPart(std::string_view text);

// The first of the node's text, label, title, name, value and type that is not null, as text;
// "node" when all are null. An empty text counts.
std::string nodeLabelForTarget(const Json &node);

// The node's role, from keywords in its id, type, texts, command and action.
std::string targetRoleForNode(const Json &node);

// Gives nodes their target ids. The counter behind generated ids belongs to one renderer and
// starts again at every build; collisions are checked against the shared live registry.
class TargetIdAssigner
{
public:
    explicit TargetIdAssigner(const UiTargetRegistry &registry) : registry(registry) {}

    // The node's target id: its own targetId (or, when that is null, its id) in canonical form;
    // else the id of a well-known type; else "<owner>.<type>.<label>" made unique. Writes
    // `targetId` into the node, and `id` when the node's id is null.
    std::string ensureTargetId(Json &node);

    void reset() { autoTargetCounter = 0; }
    std::int64_t counter() const { return autoTargetCounter; }

private:
    std::string generatedTargetId(const Json &node);

    const UiTargetRegistry &registry;
    std::int64_t autoTargetCounter = 0;
};

} // namespace ostrevan
