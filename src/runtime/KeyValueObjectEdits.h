#pragma once

#include "common/Json.h"

#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

// The edits a keyValueEditor makes to the JSON object at its bind. The object is an
// insertion-ordered map: a changed key moves to the end unless the new key exists already,
// which then keeps its place; edited and added values are stored as texts, all others keep
// their JSON values.

// The object of a bind's text: the decoded object when the trimmed text is JSON that holds
// one, else an empty object.
Json keyValueObjectFromText(const std::string &text);
// The object's pairs as texts, in order: null as the empty text, texts as they are, anything
// else in its compact JSON form.
std::vector<std::pair<std::string, std::string>> keyValuePairs(const Json &object);

// Sets the trimmed key to the value; false (nothing changed) for a blank key.
bool addKeyValuePair(Json &object, const std::string &key, const std::string &value);
// Sets the key, as given, to the value.
void setKeyValue(Json &object, const std::string &key, const std::string &value);
// Moves the old key's value (the empty text when it had none or held null) to the trimmed new
// key, keeping its JSON type; false (nothing changed) when the new key is blank or the same.
bool renameKeyValue(Json &object, const std::string &oldKey, const std::string &newKey);
void deleteKeyValue(Json &object, const std::string &key);

} // namespace ostrevan
