#pragma once

#include "common/Json.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace ostrevan {

// The copy of the interface's inventory (the UI context, the target candidates) that goes to the
// AI service, a third party. Values the user typed as credentials stay here: the values of
// header, field and input cells whose key or label (or id, name, bind) names a credential, of
// password inputs and of the builder's key field, of credential headers in header maps and header
// lines, the quoted credential members of request and response bodies, secret query values of
// URLs, and bearer tokens anywhere, are masked. Long texts are cut and a list or map keeps only
// its first response-body line records, so a large response does not inflate the request. The
// local inventory is not touched.
class AiServiceCopy
{
public:
    static constexpr std::string_view mask = "[REDACTED]";
    // Bytes of one text before it is cut.
    static constexpr std::size_t textLimit = 2000;
    // Response-body line records kept in one list or map.
    static constexpr std::size_t responseLineLimit = 20;
    // Values nested deeper than this are left out (plugins build the definition).
    static constexpr int depthLimit = 1000;
    // The key field of the AI builder, unless its node names another.
    static constexpr const char *builderKeyFieldId = "pluginBuilder.openAiApiKey";

    // The masked copy of `value` (a UI context, a list of candidates, or any part of them).
    // `secretFieldIds`: ids of input fields whose text is masked whatever their names.
    static Json of(const Json &value,
                   const std::set<std::string> &secretFieldIds = {builderKeyFieldId});

    // The first `count` entries of `candidates` (a list), masked.
    static Json ofCandidates(const Json &candidates, std::size_t count,
                             const std::set<std::string> &secretFieldIds = {builderKeyFieldId});

    // Whether a key, label or header name names a credential: authorization, cookie, token,
    // secret, password or API key in any case and spelling ("X-Api-Key", "api_key").
    static bool namesCredential(std::string_view name);
};

} // namespace ostrevan
