#include "workspace/PostmanCollection.h"

#include <QString>

namespace ostrevan {
namespace {

const Json &emptyMap()
{
    static const Json empty = Json::object();
    return empty;
}

// The member when it is a map, else an empty map.
const Json &mapMember(const Json &object, std::string_view key)
{
    const Json *member = findMember(object, key);
    return member && member->is_object() ? *member : emptyMap();
}

// `url` as a text, or the `raw` of a URL map.
std::string urlOf(const Json &request)
{
    const Json *url = findMember(request, "url");
    if (!url)
        return {};
    if (url->is_string())
        return url->get<std::string>();
    if (url->is_object())
        return lenientText(*url, "raw", "");
    return {};
}

std::string bodyOf(const Json &request)
{
    const Json *body = findMember(request, "body");
    return body && body->is_object() ? lenientText(*body, "raw", "") : std::string();
}

HeaderMap headersOf(const Json &request)
{
    HeaderMap headers;
    const Json *list = findMember(request, "header");
    if (!list || !list->is_array())
        return headers;
    for (const Json &entry : *list) {
        if (!entry.is_object())
            continue;
        const std::string name = lenientText(entry, "key", "");
        if (name.empty())
            continue;
        // `disabled` is not read: a disabled header is taken like any other.
        headers.set(name, lenientText(entry, "value", ""));
    }
    return headers;
}

struct Items
{
    std::vector<ApiFolderPtr> folders;
    std::vector<ApiRequestPtr> requests;
};

// The items of `list` under `parentId`; folders read from it lie at `depth`.
Items itemsOf(const Json &list, const std::string &parentId, int depth)
{
    Items items;
    if (!list.is_array())
        return items;
    const std::string parentSlug = postmanSlug(parentId);
    for (const Json &item : list) {
        if (!item.is_object())
            continue;
        if (const Json *request = findMember(item, "request"); request && request->is_object()) {
            const std::string name = lenientText(item, "name", "Request");
            items.requests.push_back(std::make_shared<ApiRequest>(
                parentSlug + "-" + postmanSlug(name), name, lenientText(*request, "method", "GET"),
                urlOf(*request), headersOf(*request), bodyOf(*request)));
            continue;
        }
        const Json *children = findMember(item, "item");
        if (!children || !children->is_array())
            continue;
        if (depth > maxFolderDepth)
            throw JsonTypeError("Postman collection: folders are nested too deeply (more than " +
                                std::to_string(maxFolderDepth) + " levels)");
        const std::string name = lenientText(item, "name", "Folder");
        std::string id = parentSlug + "-" + postmanSlug(name);
        Items inner = itemsOf(*children, id, depth + 1);
        items.folders.push_back(std::make_shared<ApiFolder>(
            std::move(id), name, std::move(inner.folders), std::move(inner.requests)));
    }
    return items;
}

} // namespace

std::string postmanSlug(const std::string &text)
{
    const QString lowered = QString::fromStdString(text).trimmed().toLower();
    std::string slug;
    slug.reserve(std::size_t(lowered.size()));
    bool dash = false;
    for (const QChar c : lowered) {
        const char16_t unit = c.unicode();
        if ((unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) {
            if (dash && !slug.empty())
                slug += '-';
            dash = false;
            slug += char(unit);
        } else {
            dash = true;
        }
    }
    return slug.empty() ? "collection" : slug;
}

ApiCollectionPtr postmanCollectionFromJson(const Json &json)
{
    const Json &info = mapMember(json, "info");
    const std::string name = lenientText(info, "name", "Imported Collection");
    const std::string postmanId = lenientText(info, "_postman_id", "");
    const std::string id = postmanId.empty() ? postmanSlug(name) : "postman-" + postmanId;
    const Json *list = findMember(json, "item");
    Items items = list ? itemsOf(*list, id, 1) : Items{};
    return std::make_shared<ApiCollection>(id, name, std::move(items.requests),
                                           std::move(items.folders));
}

} // namespace ostrevan
