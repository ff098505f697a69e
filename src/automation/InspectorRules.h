#pragma once

#include "common/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

// The rules by which the component inspector reads a node: which property it edits by
// default, which display properties change with it, under which plugin-bus variable a change
// is published, how a typed value is read and how a node is shown as JSON. GUI-free and
// stateless.
namespace inspectorRules {

// "expanded" for accordions; "text" for buttons, tab buttons and texts; "value" for selectable
// texts and checkboxes; else "text" or "label" when the node has that key; else "value".
std::string inspectDefaultPropertyFor(const Json &node);

// "ui.<node id>.<property>": the property (the default property when none is given) with every
// run of characters other than A-Z, a-z, 0-9, "_", "." and "-" made one "_"; the node's id
// (else its targetId), trimmed, as it is. Without an id, the cleaned bind takes its place;
// without a bind either, "ui.component.<property>".
std::string inspectBusNameFor(const Json &node, std::optional<std::string> property = {});

// The display properties that change together with an edited "value", "text" or "label",
// the property itself included; empty for any other property and node type.
std::vector<std::string> displayMirrorPropertiesFor(const Json &node, const std::string &property);

// The node as JSON text with two-blank indentation.
std::string inspectJson(const Json &node);

// A typed value: "true", "false", "null", a number (decimal, 0x hexadecimal or floating point)
// or a bracketed JSON map or list, read from the trimmed text; anything else, and a bracketed
// text that does not decode, is the text as given. "NaN" and "Infinity" stay text: JSON has no
// such numbers.
Json parseInspectorValue(const std::string &text);

// The sample value that the code blocks and the prompt write into the control.
std::string exampleActualValue(const std::string &bind, const std::string &targetId,
                               const std::string &type, const std::string &currentValue);

// What the inspector shows in place of the value of a secret input.
inline constexpr const char *secretMask = "********";
// Whether the node is a secret input (the AI builder's key field, a password input): the
// inspector never shows, records or publishes what it holds.
bool isSecretInput(const std::string &targetId, const Json &node);
// The node with its value masked.
Json maskedSecretNode(Json node);

// Equality by content: maps compare by their keys and values whatever their order.
bool sameContent(const Json &a, const Json &b);

} // namespace inspectorRules

} // namespace ostrevan
