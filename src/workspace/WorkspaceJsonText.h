#pragma once

#include "workspace/ApiCollection.h"

#include <memory>
#include <string>
#include <vector>

namespace ostrevan {

class AppState;

// The JSON text of the workspace model written straight from it: byte for byte what dumpJson
// of its toJson() gives, without building the JSON tree first. A large workspace reaches every
// plugin script as text, and building the tree of 10,000 requests for each script cost more
// than the script.
void appendJsonText(std::string &out, const ApiRequest &request);
void appendJsonText(std::string &out, const ApiFolder &folder);
void appendJsonText(std::string &out, const ApiCollection &collection);
// The list of the collections, as dumpJson of a list of their toJson().
std::string collectionsJsonText(const std::vector<ApiCollectionPtr> &collections);
// The same text, shared and immutable: the very text of the last call while the collections
// write the same (scripts read the workspace far more often than it changes). Written into
// room kept from one call to the next, so an unchanged workspace of megabytes costs no fresh
// memory.
std::shared_ptr<const std::string>
sharedCollectionsJsonText(const std::vector<ApiCollectionPtr> &collections);

// AppState::toRuntimeJson() with null in place of the collections, for callers that write
// them as text themselves.
Json runtimeJsonWithoutCollections(const AppState &appState);

} // namespace ostrevan
