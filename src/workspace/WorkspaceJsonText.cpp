#include "workspace/WorkspaceJsonText.h"

#include "common/JsonText.h"

#include <mutex>

namespace ostrevan {
namespace {

// `"key":`, for keys that need no escaping.
void appendKey(std::string &out, std::string_view key)
{
    out += '"';
    out += key;
    out += "\":";
}

void appendTextMember(std::string &out, std::string_view key, const std::string &value)
{
    appendKey(out, key);
    appendJsonText(out, value);
}

template <typename Item>
void appendList(std::string &out, const std::vector<std::shared_ptr<Item>> &items)
{
    out += '[';
    bool first = true;
    for (const auto &item : items) {
        if (!first)
            out += ',';
        first = false;
        appendJsonText(out, *item);
    }
    out += ']';
}

void appendHeaders(std::string &out, const HeaderMap &headers)
{
    // Header names are unique in the map, so no member replaces another as in a JSON map.
    out += '{';
    bool first = true;
    for (const auto &[name, value] : headers) {
        if (!first)
            out += ',';
        first = false;
        appendJsonText(out, name);
        out += ':';
        appendJsonText(out, value);
    }
    out += '}';
}

} // namespace

void appendJsonText(std::string &out, const ApiRequest &request)
{
    out += '{';
    appendTextMember(out, "id", request.id);
    out += ',';
    appendTextMember(out, "name", request.name);
    out += ',';
    appendTextMember(out, "method", request.method);
    out += ',';
    appendTextMember(out, "url", request.url);
    out += ',';
    appendKey(out, "headers");
    appendHeaders(out, request.headers);
    out += ',';
    appendTextMember(out, "body", request.body);
    out += '}';
}

void appendJsonText(std::string &out, const ApiFolder &folder)
{
    out += '{';
    appendTextMember(out, "id", folder.id);
    out += ',';
    appendTextMember(out, "name", folder.name);
    out += ',';
    appendKey(out, "folders");
    appendList(out, folder.folders);
    out += ',';
    appendKey(out, "requests");
    appendList(out, folder.requests);
    out += '}';
}

void appendJsonText(std::string &out, const ApiCollection &collection)
{
    out += '{';
    appendTextMember(out, "id", collection.id);
    out += ',';
    appendTextMember(out, "name", collection.name);
    out += ',';
    appendKey(out, "requests");
    appendList(out, collection.requests);
    out += ',';
    appendKey(out, "folders");
    appendList(out, collection.folders);
    out += '}';
}

std::string collectionsJsonText(const std::vector<ApiCollectionPtr> &collections)
{
    std::string out;
    appendList(out, collections);
    return out;
}

std::shared_ptr<const std::string>
sharedCollectionsJsonText(const std::vector<ApiCollectionPtr> &collections)
{
    static std::mutex guard;
    static std::string room;
    static std::shared_ptr<const std::string> last;
    const std::lock_guard lock(guard);
    room.clear();
    appendList(room, collections);
    if (!last || *last != room)
        last = std::make_shared<const std::string>(room);
    // The room of a workspace that shrank a lot is given back.
    if (room.capacity() > 4 * room.size() + 65536) {
        room.clear();
        room.shrink_to_fit();
    }
    return last;
}

} // namespace ostrevan
