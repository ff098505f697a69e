#pragma once

#include "common/Json.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrevan {

// The messages of an action's `validate` rules against the current bind values, in rule
// order; none when the action may run. Each map rule names a `bind` (rules without one test
// nothing) and a `label` (default: the bind path), and switches checks on with the boolean
// true only: `required` (the trimmed value must not be empty; the rule's other checks are then
// skipped), `url` and `json`; `oneOf` is a list whose text forms the value must match. The
// last three test non-empty values only.
std::vector<std::string>
actionValidationMessages(const Json &action,
                          const std::function<std::string(const std::string &)> &readBind);

// Whether `text` is a URI reference with a scheme and an authority: "scheme://" followed by an
// authority that may be empty ("http://" passes, "x:" and "example.com" do not). Percent escapes
// must be complete, a port all digits, and nothing may be white space or a control character.
bool isUrlWithAuthority(const std::string &text);

} // namespace ostrevan
