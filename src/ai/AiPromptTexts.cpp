#include "ai/AiPromptTexts.h"

#include "common/Failure.h"
#include "platform/PackagedAssets.h"

#include <map>

namespace ostrevan {
namespace {

// The text with its one placeholder replaced by the address. An address is inserted as it is:
// a placeholder inside the address is not looked at again.
std::string withDocsAddress(const std::string &text, std::string_view docsAddress)
{
    const std::string_view placeholder = AiPromptTexts::docsAddressPlaceholder;
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos)
        throw Failure("The AI prompt text has no place for the developer-docs address");
    std::string filled;
    filled.reserve(text.size() + docsAddress.size());
    filled.append(text, 0, at);
    filled.append(docsAddress);
    filled.append(text, at + placeholder.size());
    return filled;
}

} // namespace

const std::string &AiPromptTexts::shippedText(std::string_view assetKey)
{
    // Assets never change while the program runs; each is read once (on the UI thread).
    static std::map<std::string, std::string, std::less<>> texts;
    if (auto found = texts.find(assetKey); found != texts.end())
        return found->second;
    std::string text =
        loadPackagedAssetText(QString::fromUtf8(assetKey.data(), qsizetype(assetKey.size())));
    return texts.emplace(std::string(assetKey), std::move(text)).first->second;
}

std::string AiPromptTexts::buildSystemText(std::string_view docsAddress)
{
    return withDocsAddress(shippedText(buildSystemAsset), docsAddress);
}

std::string AiPromptTexts::repairSystemText(std::string_view docsAddress)
{
    return withDocsAddress(shippedText(repairSystemAsset), docsAddress);
}

std::string AiPromptTexts::defaultBuildInstructions(std::string_view docsAddress)
{
    return withDocsAddress(shippedText(buildInstructionsAsset), docsAddress);
}

const Json &AiPromptTexts::requestTexts()
{
    static const Json texts = [] {
        Json parsed = parseJson(shippedText(requestTextsAsset));
        requireObject(parsed, requestTextsAsset);
        return parsed;
    }();
    return texts;
}

} // namespace ostrevan
