#include "workspace/AppState.h"

// Shipped collections, merged into the workspace at every load. Until they are built the
// workspace ships none: nothing is retired and nothing is added.

namespace ostrevan {

bool AppState::_removeRetiredBundledCollections()
{
    return false;
}

QCoro::Task<> AppState::_installBundledCollections()
{
    co_return;
}

} // namespace ostrevan
