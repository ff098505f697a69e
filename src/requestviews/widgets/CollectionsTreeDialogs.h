#pragma once

namespace ostrevan {

class CollectionsTree;
class RuntimeRenderer;

// Gives the renderer's collections tree its delete confirmations and folder name prompt, as
// dialog routes over the renderer's window.
void installCollectionsTreeDialogs(RuntimeRenderer &renderer, CollectionsTree &tree);

} // namespace ostrevan
