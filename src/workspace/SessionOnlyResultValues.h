#pragma once

#include "common/Json.h"

namespace ostrevan {

// Device results whose values are for the running program only: a secure-storage read's
// `value` / `values` and an environment listing's `values`. The plugin sees them in memory;
// saved and exported copies of plugin data leave them out (the rest of the result stays).
// Results are recognised by their form ({ok, operation, ...} with one of those operation names)
// where the device bridge puts them: in a plugin's entry, one or two maps deep.
void removeSessionOnlyResultValues(Json &pluginDataValue);
// The same inside the plugin data of every workspace tab's snapshot (the tabs state
// {tabs: [{snapshot: {pluginData}}]}).
void removeSessionOnlyResultValuesFromTabs(Json &tabsState);

} // namespace ostrevan
