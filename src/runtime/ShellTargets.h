#pragma once

#include "common/Json.h"

#include <QRectF>

#include <map>
#include <string>
#include <string_view>

namespace ostrevan {

// The canonical form of a target id: the trimmed text, with the alias spellings of the main
// regions ("send button", "left-sidebar", ...) replaced by their ids. Every target id that is
// stored or compared (hidden targets, overrides, mutations, target records and rectangles)
// passes through here. Aliases match whole and in any case; the mapping is idempotent.
std::string canonicalTargetId(std::string_view text);
// The same for a text given away: kept as it is when it is canonical already (a large tree
// asks for thousands of ids per build).
std::string canonicalTargetId(std::string &&text);

// The last measured rectangle, in window coordinates, of each control of the window shell,
// by target id. Process-wide; never saved.
std::map<std::string, QRectF> &shellTargetRects();

// What the context popup of a shell target shows: the target's entry in the UI target registry
// of `pluginData` when that is a map, else a stand-in record of type "shellTarget".
Json shellTargetRecord(const Json &pluginData, const std::string &id);

} // namespace ostrevan
