#include "workspace/ApiRequest.h"

#include "common/Ids.h"

namespace ostrevan {

HeaderMap headersFromJson(const Json &object, std::string_view key, std::string_view where)
{
    HeaderMap headers;
    const Json &map = readObject(object, key, where);
    const std::string field = std::string(where) + "." + std::string(key);
    for (const auto &[name, value] : map.items()) {
        if (!value.is_string())
            throw JsonTypeError(field + "." + name + ": expected text, got " + jsonTypeName(value));
        headers.set(name, value.get<std::string>());
    }
    return headers;
}

Json headersToJson(const HeaderMap &headers)
{
    Json map = Json::object();
    for (const auto &[name, value] : headers)
        map[name] = value;
    return map;
}

ApiRequest::ApiRequest(std::string id, std::string name, std::string method, std::string url,
                       HeaderMap headers, SharedText body)
    : id(std::move(id)), name(std::move(name)), method(std::move(method)), url(std::move(url)),
      headers(std::move(headers)), body(std::move(body))
{
}

std::shared_ptr<ApiRequest> ApiRequest::empty()
{
    return std::make_shared<ApiRequest>(newMillisecondId(), "New Request", "GET",
                                        kSampleRequestUrl, HeaderMap{}, "");
}

std::shared_ptr<ApiRequest> ApiRequest::fromJson(const Json &json)
{
    constexpr std::string_view where = "ApiRequest";
    requireObject(json, where);
    auto id = readOptionalText(json, "id", where);
    auto name = readText(json, "name", "Request", where);
    auto method = readText(json, "method", "GET", where);
    auto url = readText(json, "url", "", where);
    auto headers = headersFromJson(json, "headers", where);
    auto body = readText(json, "body", "", where);
    return std::make_shared<ApiRequest>(id ? std::move(*id) : newMillisecondId(), std::move(name),
                                        std::move(method), std::move(url), std::move(headers),
                                        std::move(body));
}

Json ApiRequest::toJson() const
{
    return Json{{"id", id},     {"name", name},
                {"method", method}, {"url", url},
                {"headers", headersToJson(headers)}, {"body", body}};
}

std::shared_ptr<ApiRequest> ApiRequest::copy() const
{
    return fromJson(toJson());
}

} // namespace ostrevan
