#pragma once

#include "common/Json.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ostrevan {

// One recorded interface event (RecordedStep): a map whose keys always come in the order
// kind, at, targetId, selector, type, label, bind, property, value, props, node, command,
// payload; every key but `kind` and `at` is present only when it has a value.
namespace recordedSteps {

// A recording keeps its newest steps, at most this many.
inline constexpr std::size_t limit = 250;

// Finds the UI target record of an id (nullptr when none is registered).
using RecordLookup = std::function<const Json *(const std::string &targetId)>;

// The step of `kind` made from the hook's fields (`targetId`, `node`, `bind`, `property`,
// `value`, `props`, `childNode`, `command`, `payload`; others are ignored), recorded at
// `atMicros`. A given `targetId` (an empty one included) wins over the node's `targetId` and
// `id`; without a node, the registry's record of the target id is the node. A step on a secret
// input (the AI builder's key field, a password input) carries no value.
Json make(const std::string &kind, const Json &fields, const RecordLookup &lookup,
          std::int64_t atMicros);

// Whether a step on this target and node must not carry the value typed into it.
bool isSecretInput(const std::string &targetId, const Json *node);

// Adds `step` to `steps` (a list of step maps): a setValue or setText step on the same target
// as the last step of the same kind takes its place, so a run of edits to one field leaves one
// step with the final value; then only the newest `limit` steps stay. Items that are not maps
// are dropped first.
void add(Json &steps, Json step);

} // namespace recordedSteps

} // namespace ostrevan
