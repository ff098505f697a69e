#pragma once

#include "common/Json.h"
#include "workspace/HeaderMap.h"

#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

// The body and headers editors' view of a request, without the request: the body read as a
// JSON object, the rows the tables show, renames that keep places, and header maps read from
// JSON text.

// The body as a JSON object: a body that is blank gives an empty map, an object its fields in
// their order. Any other JSON value fails with "Body JSON must be an object"; text that does not
// parse fails with the parser's message.
Json readBodyMap(const std::string &body);

// How a table cell shows a value: a text as it is, numbers and booleans in their literal form,
// null as the empty text, maps and lists in a plain form that is not JSON ("{a: 1, b: [x, y]}").
std::string plainValueText(const Json &value);
// The fields of a body map as table rows, values by plainValueText.
std::vector<std::pair<std::string, std::string>> bodyRows(const Json &map);

// What an edit of a field's value in the body table stores: a field that held a number, a
// boolean, null, a map or a list keeps that kind when the typed text reads as a JSON value of it
// (86 for a number, false for a boolean, "null" or the empty text for null); anything else is
// stored as the text. `kind` is the kind of the value the edit replaces.
Json editedBodyValue(Json::value_t kind, const std::string &text);

// The map rebuilt in order with `oldKey` named `newKey`. When `newKey` is another field already,
// the two become one entry at the earlier of their places, holding the later one's value.
Json renamedField(const Json &map, const std::string &oldKey, const std::string &newKey);
// The same for a header map.
HeaderMap renamedHeader(const HeaderMap &headers, const std::string &oldKey,
                         const std::string &newKey);

// A header map from JSON text: fails with "Headers JSON must be an object" for any other value,
// and with the parser's message for text that does not parse. Each value becomes text: null the
// empty text, others by plainValueText.
HeaderMap headersFromJsonText(const std::string &text);
// The headers as a JSON object of texts.
Json headersJson(const HeaderMap &headers);

} // namespace ostrevan
