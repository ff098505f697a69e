#pragma once

#include "common/Json.h"

#include <QCoroTask>

namespace ostrevan {

class RuntimeRendererState;

// The collection actions of plugin results and node actions: "collection.create",
// "collection.addRequest", "collection.rename" and "collection.delete". The name is read from
// `action`, else `__action`; the collection is the one whose id is the `collectionId` text, or the
// active collection when there is no `collectionId`. A change notifies the workspace, starts a
// save and asks for a local refresh. A failure (an unknown name, a collection that is not there,
// a delete without an id, a request map that cannot be read) changes nothing.
QCoro::Task<> runCollectionAction(RuntimeRendererState &state, Json action);

} // namespace ostrevan
