#pragma once

#include "runtime/ViewNode.h"

#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

class QWidget;

namespace ostrevan {

class RuntimeRendererState;
class RuntimeWidgetHost;

// What a widget factory may reach while it makes or updates a widget: the renderer state (to
// wire the widget's events to binds, text models and commands) and the host.
struct ViewWidgetContext
{
    RuntimeRendererState &state;
    RuntimeWidgetHost &host;
};

// A child widget with its sizing in the parent's layout.
struct HostedChild
{
    QWidget *widget = nullptr;
    ViewSlot slot;
    std::optional<double> width;

    bool operator==(const HostedChild &) const = default;
};

// The widget side of a view kind. The host calls create() for a view without a widget of the
// same key and kind from the last render, update() when a reused widget's view has other props,
// and, for containers, placeChildren() whenever the list of child widgets or their sizing
// changed. Factories keep no state: what a widget needs lives in the widget.
//
// Events of the widget must never render in place: they write through the renderer state, whose
// refresh requests post one render for the next turn of the event loop.
class ViewWidgetFactory
{
public:
    virtual ~ViewWidgetFactory() = default;
    virtual QWidget *create(const ViewNode &view, ViewWidgetContext &context) const = 0;
    virtual void update(QWidget *widget, const ViewNode &view,
                        ViewWidgetContext &context) const = 0;
    // The widget that children are made in (a panel's scrolling content).
    virtual QWidget *childParent(QWidget *widget) const { return widget; }
    virtual void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const
    {
        (void)widget;
        (void)children;
    }
};

// The props of `view` as its kind's struct. Props of another struct are a fault of whoever built
// the view (a kind's struct must match its widget's); the widget shows the struct's defaults and
// the mismatch is logged.
void noteForeignProps(const ViewNode &view);
template <typename Props> const Props &propsOf(const ViewNode &view)
{
    if (!view.props.empty() && !view.props.is<Props>())
        noteForeignProps(view);
    return view.props.as<Props>();
}

// A factory whose widgets of type `Widget` place their own children, when they hold any: with
// `placeChildren`, made in their `childParent()` where they have one.
template <typename Widget> class ChildPlacingWidgets : public ViewWidgetFactory
{
public:
    QWidget *childParent(QWidget *widget) const override
    {
        if constexpr (requires(Widget * typed) { typed->childParent(); })
            return static_cast<Widget *>(widget)->childParent();
        else
            return widget;
    }
    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        if constexpr (requires(Widget * typed) { typed->placeChildren(children); })
            static_cast<Widget *>(widget)->placeChildren(children);
    }
};

// The factory of a view kind whose widget shows the kind's props struct: the widget is made
// (from the renderer state when it takes it) and shown through its `apply(const Props &)`. A
// widget that holds children places them with `placeChildren` and may make them in its
// `childParent()`.
template <typename Props, typename Widget> class TypedWidgets : public ChildPlacingWidgets<Widget>
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        Widget *widget = nullptr;
        if constexpr (std::is_constructible_v<Widget, RuntimeRendererState &>)
            widget = new Widget(context.state);
        else
            widget = new Widget;
        widget->apply(propsOf<Props>(view));
        return widget;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<Widget *>(widget)->apply(propsOf<Props>(view));
    }
};

// The factory of a feature's widget kind: the widget is made from the renderer's state and the
// feature that owns it, and shows the kind's props through its `apply`: a Props struct, or for
// JsonProps the map itself. Children are placed as for TypedWidgets.
template <typename Widget, typename Feature, typename Props = JsonProps>
class FeatureWidgets : public ChildPlacingWidgets<Widget>
{
public:
    explicit FeatureWidgets(Feature &feature) : feature(feature) {}

    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *widget = new Widget(context.state, feature);
        widget->apply(shown(view));
        return widget;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<Widget *>(widget)->apply(shown(view));
    }

private:
    static decltype(auto) shown(const ViewNode &view)
    {
        if constexpr (std::is_same_v<Props, JsonProps>)
            return (view.props.json());
        else
            return (propsOf<Props>(view));
    }

    Feature &feature;
};

// The widget factories by view kind.
class ViewWidgetRegistry
{
public:
    void add(const char *kind, std::shared_ptr<const ViewWidgetFactory> factory);
    const ViewWidgetFactory *find(const std::string &kind) const;

private:
    std::unordered_map<std::string, std::shared_ptr<const ViewWidgetFactory>> factories;
};

// Every view kind of the renderer itself; features add theirs when they attach.
ViewWidgetRegistry builtinViewWidgets();
void registerLayoutWidgets(ViewWidgetRegistry &registry);
void registerDisplayWidgets(ViewWidgetRegistry &registry);
void registerInputWidgets(ViewWidgetRegistry &registry);
void registerChoiceWidgets(ViewWidgetRegistry &registry);
void registerPlaceholderWidgets(ViewWidgetRegistry &registry);
void registerContainerWidgets(ViewWidgetRegistry &registry);
void registerWebWidgets(ViewWidgetRegistry &registry);
void registerSplitterWidgets(ViewWidgetRegistry &registry);
void registerKeyValueWidgets(ViewWidgetRegistry &registry);

} // namespace ostrevan
