#include "requestviews/RequestEditorEdits.h"

#include "common/Failure.h"
#include "common/Text.h"

namespace ostrevan {
namespace {

void appendPlain(std::string &out, const Json &value)
{
    if (value.is_string()) {
        out += value.get_ref<const std::string &>();
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto &[key, member] : value.items()) {
            out += first ? "" : ", ";
            first = false;
            out += key;
            out += ": ";
            appendPlain(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            out += first ? "" : ", ";
            first = false;
            appendPlain(out, element);
        }
        out += ']';
    } else {
        // Numbers, booleans and (nested) null in their literal form.
        out += dumpJson(value);
    }
}

} // namespace

Json readBodyMap(const std::string &body)
{
    if (trimmedText(body).empty())
        return Json::object();
    Json parsed = parseJson(body);
    if (!parsed.is_object())
        throw Failure("Body JSON must be an object");
    return parsed;
}

std::string plainValueText(const Json &value)
{
    if (value.is_null())
        return std::string();
    std::string text;
    appendPlain(text, value);
    return text;
}

Json editedBodyValue(Json::value_t kind, const std::string &text)
{
    const auto sameKind = [kind](const Json &value) {
        if (value.is_number())
            return kind == Json::value_t::number_integer ||
                   kind == Json::value_t::number_unsigned || kind == Json::value_t::number_float;
        return value.type() == kind;
    };
    switch (kind) {
    case Json::value_t::null:
        // The cell shows null as the empty text.
        if (trimmedText(text).empty())
            return nullptr;
        [[fallthrough]];
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
    case Json::value_t::object:
    case Json::value_t::array:
        if (std::optional<Json> parsed = tryParseJson(text); parsed && sameKind(*parsed))
            return std::move(*parsed);
        break;
    default:
        break;
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> bodyRows(const Json &map)
{
    std::vector<std::pair<std::string, std::string>> rows;
    if (!map.is_object())
        return rows;
    rows.reserve(map.size());
    for (const auto &[key, value] : map.items())
        rows.emplace_back(key, plainValueText(value));
    return rows;
}

Json renamedField(const Json &map, const std::string &oldKey, const std::string &newKey)
{
    Json renamed = Json::object();
    // Setting a name that is there already keeps its place and takes the later value.
    for (const auto &[key, value] : map.items())
        renamed[key == oldKey ? newKey : key] = value;
    return renamed;
}

HeaderMap renamedHeader(const HeaderMap &headers, const std::string &oldKey,
                         const std::string &newKey)
{
    HeaderMap renamed;
    for (const auto &[name, value] : headers)
        renamed.set(name == oldKey ? newKey : name, value);
    return renamed;
}

HeaderMap headersFromJsonText(const std::string &text)
{
    const Json parsed = parseJson(text);
    if (!parsed.is_object())
        throw Failure("Headers JSON must be an object");
    HeaderMap headers;
    for (const auto &[name, value] : parsed.items())
        headers.set(name, plainValueText(value));
    return headers;
}

Json headersJson(const HeaderMap &headers)
{
    Json object = Json::object();
    for (const auto &[name, value] : headers)
        object[name] = value;
    return object;
}

} // namespace ostrevan
