#pragma once

#include "common/Json.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ostrevan {

// An immutable text whose copies share one block: a response body of megabytes is held once by
// the workspace, the views and the save however often it is handed on. Reads like a
// `const std::string`; giving it another text replaces the block (the holders of the old one
// keep theirs).
class SharedText
{
public:
    SharedText() = default;
    SharedText(std::string text)
        : block(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text)))
    {
    }
    SharedText(const char *text) : SharedText(std::string(text)) {}
    explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
    explicit SharedText(std::shared_ptr<const std::string> text) : block(std::move(text)) {}

    const std::string &str() const { return block ? *block : none(); }
    operator const std::string &() const { return str(); }
    operator std::string_view() const { return str(); }
    // The block itself (never null), for holders that keep the text apart from this value.
    std::shared_ptr<const std::string> shared() const
    {
        return block ? block : std::make_shared<const std::string>();
    }
    // Whether both hold the very same block (texts equal without being compared).
    bool sameBlockAs(const SharedText &other) const { return block == other.block; }

    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    const char *data() const { return str().data(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    template<typename... Args>
    std::size_t find(Args &&...args) const
    {
        return str().find(std::forward<Args>(args)...);
    }
    template<typename... Args>
    std::size_t rfind(Args &&...args) const
    {
        return str().rfind(std::forward<Args>(args)...);
    }

    friend bool operator==(const SharedText &one, const SharedText &other)
    {
        return one.block == other.block || one.str() == other.str();
    }
    friend bool operator==(const SharedText &text, std::string_view other)
    {
        return std::string_view(text.str()) == other;
    }
    friend bool operator==(const SharedText &text, const std::string &other)
    {
        return text.str() == other;
    }
    friend bool operator==(const SharedText &text, const char *other)
    {
        return text.str() == other;
    }
    friend std::string operator+(std::string_view before, const SharedText &text)
    {
        std::string joined(before);
        joined += text.str();
        return joined;
    }

private:
    static const std::string &none()
    {
        static const std::string empty;
        return empty;
    }

    std::shared_ptr<const std::string> block;
};

inline void to_json(Json &json, const SharedText &text)
{
    json = text.str();
}

inline void from_json(const Json &json, SharedText &text)
{
    text = SharedText(json.get<std::string>());
}

} // namespace ostrevan
