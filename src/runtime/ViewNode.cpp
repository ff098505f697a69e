#include "runtime/ViewNode.h"

namespace ostrevan {

ViewNode ViewNode::emptyBox()
{
    ViewNode view;
    view.kind = "empty";
    return view;
}

} // namespace ostrevan
