#include "workspace/ApiResponse.h"

namespace ostrevan {

ApiResponse::ApiResponse(std::optional<std::int64_t> statusCode, HeaderMap headers, SharedText body)
    : statusCode(statusCode), headers(std::move(headers)), body(std::move(body))
{
}

ApiResponse ApiResponse::fromJson(const Json &json)
{
    constexpr std::string_view where = "ApiResponse";
    requireObject(json, where);
    auto statusCode = readOptionalInteger(json, "statusCode", where);
    auto headers = headersFromJson(json, "headers", where);
    auto body = readText(json, "body", "", where);
    return ApiResponse(statusCode, std::move(headers), std::move(body));
}

Json ApiResponse::toJson() const
{
    Json json = Json::object();
    json["statusCode"] = statusCode ? Json(*statusCode) : Json(nullptr);
    json["headers"] = headersToJson(headers);
    json["body"] = body;
    return json;
}

} // namespace ostrevan
