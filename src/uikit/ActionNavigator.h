#pragma once

#include <memory>

namespace ostrevan {

// A route stack as the action runtime sees it: whether it is still shown, whether it holds a
// dialog above its first route, and the pop of its top route. The window's navigator is one;
// the core only ever holds this handle, so node actions can close the dialog they were started
// from without seeing a widget.
class ActionNavigator
{
public:
    virtual ~ActionNavigator() = default;

    virtual bool mounted() const = 0;
    virtual bool canPop() const = 0;
    // Ends the top route with no result.
    virtual void pop() = 0;
};

using ActionNavigatorPtr = std::shared_ptr<ActionNavigator>;

} // namespace ostrevan
