#pragma once

#include "workspace/ApiCollection.h"

namespace ostrevan {

// Reads a Postman collection (format version 2: an `info` map and an `item` list) as a
// collection. Never fails on a wrongly typed member: such a member counts as absent, and
// numbers and booleans are read as their text. Fails only when folders nest deeper than
// maxFolderDepth, so that what it returns can always be saved and read back.
//
// Ids: the collection's is "postman-" and `info._postman_id` when that is not empty, else the
// slug of its name; a folder's or request's is the slug of its parent's id, "-", and the slug of
// its own name. Ids are not made unique.
ApiCollectionPtr postmanCollectionFromJson(const Json &json);

// The slug of a text: trimmed, lower-cased, every run of characters other than a-z and 0-9
// turned into one "-", with no "-" at either end; "collection" when nothing is left.
std::string postmanSlug(const std::string &text);

} // namespace ostrevan
