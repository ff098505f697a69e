#pragma once

namespace ostrevan {

// What the web engine needs before the application object exists: one shared GL context for
// every window, and (for a process running as root, where the engine would refuse to start)
// its own sandbox turned off unless the environment already says otherwise. Call it first in
// main().
void prepareWebEngine();

} // namespace ostrevan
