#pragma once

#include "common/Json.h"

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace ostrevan {

// The props of a view kind that keeps them as a map of its own keys: the kinds of features that
// have no struct of their own.
struct JsonProps
{
    Json map = Json::object();

    bool operator==(const JsonProps &) const = default;
};

// What a view shows, as the struct of its kind (TextProps for "text", ...). The node type fills
// the struct and the kind's widget reads the same struct, so a key and its default are written
// once. Props compare by kind and value: the widget host updates a reused widget only when they
// differ.
class ViewProps
{
public:
    ViewProps() = default;
    // Not explicit: a node type assigns its kind's struct (`view.props = TextProps{...}`).
    template <typename Props>
    requires(std::is_class_v<Props> && !std::is_same_v<std::decay_t<Props>, ViewProps> &&
             !std::is_same_v<std::decay_t<Props>, Json>) ViewProps(Props props)
        : held(std::make_unique<Holder<Props>>(std::move(props)))
    {}
    // A map of keys, for the kinds that keep JsonProps.
    ViewProps(Json map) : ViewProps(JsonProps{std::move(map)}) {}

    ViewProps(const ViewProps &other) : held(other.held ? other.held->clone() : nullptr) {}
    ViewProps(ViewProps &&) noexcept = default;
    ViewProps &operator=(const ViewProps &other)
    {
        if (this != &other)
            held = other.held ? other.held->clone() : nullptr;
        return *this;
    }
    ViewProps &operator=(ViewProps &&) noexcept = default;

    // Whether the view has no props at all (kinds that show nothing of their own).
    bool empty() const { return !held; }

    // Whether the props are of kind `Props`.
    template <typename Props> bool is() const { return find<Props>() != nullptr; }

    // The props as the struct of `Props`. Props of another kind (or none) read as the struct's
    // defaults, so a view kind drawn with the wrong struct shows defaults instead of failing.
    template <typename Props> const Props &as() const
    {
        if (const Props *props = find<Props>())
            return *props;
        static const Props defaults{};
        return defaults;
    }

    // The struct to change in place; null when the props are of another kind.
    template <typename Props> Props *find()
    {
        return held && held->type() == typeid(Props)
                   ? &static_cast<Holder<Props> *>(held.get())->props
                   : nullptr;
    }
    template <typename Props> const Props *find() const
    {
        return held && held->type() == typeid(Props)
                   ? &static_cast<const Holder<Props> *>(held.get())->props
                   : nullptr;
    }

    // The map of JsonProps (an empty map for props of another kind). The changing form makes the
    // props a map first when they are of another kind.
    const Json &json() const { return as<JsonProps>().map; }
    Json &json()
    {
        if (!is<JsonProps>())
            *this = JsonProps{};
        return find<JsonProps>()->map;
    }

    bool operator==(const ViewProps &other) const
    {
        if (!held || !other.held)
            return !held && !other.held;
        return held->type() == other.held->type() && held->equals(*other.held);
    }

private:
    struct Base
    {
        virtual ~Base() = default;
        virtual const std::type_info &type() const = 0;
        virtual bool equals(const Base &other) const = 0;
        virtual std::unique_ptr<Base> clone() const = 0;
    };

    template <typename Props> struct Holder final : Base
    {
        explicit Holder(Props props) : props(std::move(props)) {}
        const std::type_info &type() const override { return typeid(Props); }
        bool equals(const Base &other) const override
        {
            return props == static_cast<const Holder &>(other).props;
        }
        std::unique_ptr<Base> clone() const override { return std::make_unique<Holder>(props); }

        Props props;
    };

    std::unique_ptr<Base> held;
};

} // namespace ostrevan
